#pragma once
// The preview of a model file the user picks: its kind by the file name alone and its size,
// without opening, reading or loading it.
#include <filesystem>
#include <string>

#include "core/commands/command_body.h"
#include "core/commands/file_dialog.h"

namespace vellumo::engines {

// The text after the last "." of the file name of `path`, ASCII letters lower-cased; empty when
// the name has no extension or it is not valid Unicode. A name that begins with its only dot
// (".gguf") has none. Pure.
std::string lowercase_extension(const std::filesystem::path& path);

// preview_moktal_model_file {}: asks `dialog` for a file ("Inspect model format without
// loading", one filter "Model file (preview only)" of "gguf" and "moktal") and answers null when
// none is picked, otherwise {"activationAllowed": false, "bytes", "format" ("Moktal" or
// "GGUF"), "name", "qualification": "extension_only"}. Errors, checked in this order:
// "unsupported model extension" (neither extension), the file system's text when the entry's
// own metadata cannot be read, "Empty or invalid model file" (a folder, a symbolic link,
// anything but a regular file, or 0 bytes), "Invalid filename" (a name that is not valid
// Unicode). The file is never opened and nothing is recorded. Blocks on the dialog, then one
// metadata read; on the window's thread.
core::CommandAnswer preview_moktal_model_file(core::FileDialog& dialog);

}  // namespace vellumo::engines
