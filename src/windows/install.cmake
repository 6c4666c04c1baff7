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

install(TARGETS ${K7_WINDOWS_PROGRAMS}
  RUNTIME_DEPENDENCIES
    PRE_INCLUDE_REGEXES "^[Qq]t6" "^lib(stdc\\+\\+|gcc_s|winpthread)"
    PRE_EXCLUDE_REGEXES ".*"
    DIRECTORIES ${k7_runtime_dirs}
  RUNTIME DESTINATION . COMPONENT program)

# Qt's plugins: the windows platform, the native style, the .ico reader. Qt looks for them in
# these folders beside the program.
foreach(plugin_and_dir
        QWindowsIntegrationPlugin:platforms QWindowsVistaStylePlugin:styles QICOPlugin:imageformats)
  string(REPLACE ":" ";" plugin_and_dir ${plugin_and_dir})
  list(GET plugin_and_dir 0 plugin)
  list(GET plugin_and_dir 1 dir)
  install(FILES $<TARGET_FILE:Qt6::${plugin}> DESTINATION ${dir} COMPONENT program)
endforeach()

# The libraries and plugins are copied as files: stripped here, as the programs are, when the
# installation strips (cpack, cmake --install --strip).
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB_RECURSE k7_dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
    foreach(dll \${k7_dlls})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dll}\" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR \"Cannot strip \${dll}\")
      endif()
    endforeach()
  endif()" COMPONENT program)

# The dissector: the installer copies it into the personal Wireshark plugins folder, where
# Wireshark on Windows looks for it; the portable archive has it in this folder.
install(FILES ${K7_DISSECTOR_DIR}/k7.lua ${K7_DISSECTOR_TABLES} DESTINATION wireshark
        COMPONENT dissector)
