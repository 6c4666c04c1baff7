# The Windows program folder: the programs with their icon, the Qt and MinGW runtime libraries
# they load, Qt's plugins in the folders Qt looks for them beside the program, and the
# dissector's Lua files for the installer's option. Included from src/CMakeLists.txt.
enable_language(RC)

# The icon, drawn by the native artwork into an .ico, and the resources that carry it.
set(K7_ICON_ICO ${CMAKE_CURRENT_BINARY_DIR}/k7console.ico)
set(K7_ICON_ICO ${K7_ICON_ICO} PARENT_SCOPE)
add_custom_command(OUTPUT ${K7_ICON_ICO}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:k7iconico> ${K7_ICON_ICO}
  DEPENDS k7iconico
  COMMENT "Drawing the program icon into k7console.ico"
  VERBATIM)
add_custom_target(k7console_ico ALL DEPENDS ${K7_ICON_ICO})

# Both programs of the folder carry the icon and the version: the windowed k7console.exe and,
# where it is built, k7console.com, which a command prompt starts for "k7console".
set(K7_WINDOWS_PROGRAMS k7console)
if(TARGET k7consolecom)
  list(APPEND K7_WINDOWS_PROGRAMS k7consolecom)
endif()
foreach(program ${K7_WINDOWS_PROGRAMS})
  get_target_property(name ${program} OUTPUT_NAME)
  get_target_property(suffix ${program} SUFFIX)
  if(NOT name)
    set(name ${program})
  endif()
  if(NOT suffix)
    set(suffix .exe)
  endif()
  set(K7_RC_PROGRAM ${name})
  set(K7_RC_FILE_NAME ${name}${suffix})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
  configure_file(windows/k7console.rc.in ${rc} @ONLY)
  target_sources(${program} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${K7_ICON_ICO})
  add_dependencies(${program} k7console_ico)
endforeach()

# The libraries the programs load, found in the Qt prefix and the MinGW runtime folders; the
# system's own are Windows' and not copied.
get_target_property(k7_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(k7_qt_bin_dir ${k7_qt_core_dll} DIRECTORY)
set(k7_runtime_dirs ${k7_qt_bin_dir})
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The MinGW runtime library ${dll} is not where the compiler says")
  endif()
  get_filename_component(dir ${path} DIRECTORY)
  get_filename_component(dir ${dir} REALPATH)
  list(APPEND k7_runtime_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES k7_runtime_dirs)

install(TARGETS ${K7_WINDOWS_PROGRAMS} RUNTIME DESTINATION . COMPONENT program)

# Qt's plugins: the windows platform, the native style, the .ico reader. Qt looks for them in
# these folders beside the program.
set(k7_plugins)
foreach(plugin_and_dir
        QWindowsIntegrationPlugin:platforms QWindowsVistaStylePlugin:styles QICOPlugin:imageformats)
  string(REPLACE ":" ";" plugin_and_dir ${plugin_and_dir})
  list(GET plugin_and_dir 0 plugin)
  list(GET plugin_and_dir 1 dir)
  install(FILES $<TARGET_FILE:Qt6::${plugin}> DESTINATION ${dir} COMPONENT program)
  list(APPEND k7_plugins $<TARGET_FILE:Qt6::${plugin}>)
endforeach()

# The libraries the programs and the plugins load, read from their import tables with the MinGW
# objdump and found in the Qt prefix and the MinGW runtime folders (CMake's install of runtime
# dependencies does not work for a cross build). The system's own are Windows' and not copied.
find_program(K7_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
set(k7_programs)
foreach(program ${K7_WINDOWS_PROGRAMS})
  list(APPEND k7_programs $<TARGET_FILE:${program}>)
endforeach()
find_program(K7_MINGW_STRIP NAMES x86_64-w64-mingw32-strip REQUIRED)
install(CODE "
  set(K7_PROGRAMS \"${k7_programs}\")
  set(K7_PLUGINS \"${k7_plugins}\")
  set(K7_RUNTIME_DIRS \"${k7_runtime_dirs}\")
  set(K7_OBJDUMP \"${K7_MINGW_OBJDUMP}\")
  set(K7_STRIP \"${K7_MINGW_STRIP}\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/windows/install_libraries.cmake\")"
  COMPONENT program)

# The dissector: the installer copies it into the personal Wireshark plugins folder, where
# Wireshark on Windows looks for it; the portable archive has it in this folder.
install(FILES ${K7_DISSECTOR_DIR}/k7.lua ${K7_DISSECTOR_TABLES} DESTINATION wireshark
        COMPONENT dissector)
