# The Windows installer (NSIS) and the portable archive (ZIP) of what `cmake --install` puts in
# the program folder (src/windows/install.cmake): `cpack` in the build folder. Included from the
# top-level CMakeLists.txt.
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME k7console)
set(CPACK_PACKAGE_VENDOR "K7 console developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test console for the K7 motorised card dispenser")
set(CPACK_PACKAGE_FILE_NAME k7console-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "K7 console")
set(CPACK_STRIP_FILES ON)

# The installer: into Program Files, a Start-menu entry "K7 console" with the program's icon, an
# entry in the installed programs that uninstalls it; /S installs and uninstalls silently.
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# A 64-bit installer for a 64-bit program: NSIS makes 32-bit ones unless its script says so
# first, which CPack's script does not. The build folder gets CPack's script with that line
# before all others, and CPack takes it from there.
# (After its first line, a comment that begins with the byte order mark.)
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in k7_nsis_template)
string(FIND "${k7_nsis_template}" "\n" k7_first_line_end)
math(EXPR k7_first_line_end "${k7_first_line_end} + 1")
string(SUBSTRING "${k7_nsis_template}" 0 ${k7_first_line_end} k7_nsis_first_line)
string(SUBSTRING "${k7_nsis_template}" ${k7_first_line_end} -1 k7_nsis_template)
file(WRITE ${PROJECT_BINARY_DIR}/cpack/NSIS.template.in
     "${k7_nsis_first_line}Target amd64-unicode\n${k7_nsis_template}")
list(APPEND CMAKE_MODULE_PATH ${PROJECT_BINARY_DIR}/cpack)
set(CPACK_NSIS_PACKAGE_NAME "K7 console")
set(CPACK_NSIS_DISPLAY_NAME "K7 console ${PROJECT_VERSION}")
set(CPACK_PACKAGE_EXECUTABLES k7console "K7 console")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME k7console.exe)
set(CPACK_NSIS_MUI_ICON ${PROJECT_BINARY_DIR}/src/k7console.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_BINARY_DIR}/src/k7console.ico)
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)

# Two parts: the program, and the dissector as an option, which the installer copies where
# Wireshark looks for a user's own Lua plugins, %APPDATA%\Wireshark\plugins (the roaming
# application data of the user who installs, whatever folder the shortcuts go to).
set(CPACK_COMPONENTS_ALL program dissector)
set(CPACK_COMPONENT_PROGRAM_DISPLAY_NAME "K7 console")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "The console, its libraries and plugins")
set(CPACK_COMPONENT_PROGRAM_REQUIRED ON)
set(CPACK_COMPONENT_DISSECTOR_DISPLAY_NAME "Wireshark dissector")
set(CPACK_COMPONENT_DISSECTOR_DESCRIPTION
    "Decodes the console's line captures in Wireshark: k7.lua and k7_tables.lua in your own Wireshark plugins folder")
# (Each backslash and quote escaped: CPack writes these into its configuration as CMake strings.)
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [[
  IfFileExists \"$INSTDIR\\wireshark\\k7.lua\" 0 k7_no_dissector
    ReadEnvStr $0 APPDATA
    CreateDirectory \"$0\\Wireshark\\plugins\"
    CopyFiles /SILENT \"$INSTDIR\\wireshark\\k7.lua\" \"$0\\Wireshark\\plugins\"
    CopyFiles /SILENT \"$INSTDIR\\wireshark\\k7_tables.lua\" \"$0\\Wireshark\\plugins\"
  k7_no_dissector:
]])
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [[
  IfFileExists \"$INSTDIR\\wireshark\\k7.lua\" 0 k7_no_dissector
    ReadEnvStr $0 APPDATA
    Delete \"$0\\Wireshark\\plugins\\k7.lua\"
    Delete \"$0\\Wireshark\\plugins\\k7_tables.lua\"
    RMDir \"$0\\Wireshark\\plugins\"
    RMDir \"$0\\Wireshark\"
  k7_no_dissector:
]])

# The portable archive: the whole program folder, the dissector in its wireshark folder, in one
# folder named as the archive.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
