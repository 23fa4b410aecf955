# Installs the desktop entry with its Exec naming the installed program by its absolute path, so that the
# application menu starts it also when the program's folder (~/.local/bin) is not on the session's PATH.
# Run by `cmake --install` (install(SCRIPT)); CMAKE_INSTALL_PREFIX is the prefix of that run, and
# MB_BINDIR, MB_DATADIR, MB_DESKTOP_SOURCE and MB_STAGE_DIR are set by the install rule before it.

if(IS_ABSOLUTE "${MB_BINDIR}")
  set(program "${MB_BINDIR}/meterbloom")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${MB_BINDIR}/meterbloom")
endif()
cmake_path(NORMAL_PATH program)

# The Exec quoting of the Desktop Entry standard: the path in double quotes with '"', '`', '$' and
# '\' escaped by a backslash, '%' doubled; then the escaping of a string value, which doubles '\' again.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")

file(READ "${MB_DESKTOP_SOURCE}" entry)
# The regular expression finds the line; the literal replacement keeps the path's characters as they are.
string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=@MB_EXEC@" entry "${entry}")
string(REPLACE "@MB_EXEC@" "\"${quoted}\"" entry "${entry}")
# Installed under the source's file name, the application's id.
get_filename_component(name "${MB_DESKTOP_SOURCE}" NAME)
file(WRITE "${MB_STAGE_DIR}/${name}" "${entry}")

if(IS_ABSOLUTE "${MB_DATADIR}")
  set(applications "${MB_DATADIR}/applications")
else()
  set(applications "${CMAKE_INSTALL_PREFIX}/${MB_DATADIR}/applications")
endif()
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${MB_STAGE_DIR}/${name}")
