# vellumo_embed_page(TARGET FOLDER <dir> FUNCTION <name> [POLICY_FILE <path>]): the static
# library TARGET, which defines vellumo::shell::<name>(), the EmbeddedUiAssetSet of every file
# under <dir>, made at build time by vellumo_generate_page_assets (tools/generate_page_assets.cpp).
# The set is made again whenever a file of <dir> changes, is added or goes. With POLICY_FILE the
# generator also writes the content security policy the pages are served with to <path>.
function(vellumo_embed_page target)
  cmake_parse_arguments(ARG "" "FOLDER;FUNCTION;POLICY_FILE" "" ${ARGN})
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${ARG_FOLDER}/*)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  set(outputs ${source})
  if(ARG_POLICY_FILE)
    list(APPEND outputs ${ARG_POLICY_FILE})
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND vellumo_generate_page_assets ${ARG_FOLDER} ${source} ${ARG_FUNCTION} ${ARG_POLICY_FILE}
    DEPENDS vellumo_generate_page_assets ${page_files}
    COMMENT "Embedding the page files of ${ARG_FOLDER}"
    VERBATIM)
  add_library(${target} STATIC ${source})
  target_link_libraries(${target} PUBLIC vellumo_page_assets)
endfunction()
