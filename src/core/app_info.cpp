// Placeholder translation unit so the subsystems library exists before its first subsystem.
