# The Windows build's tests run under Wine: CTest starts each through wine-run.sh, which gives it
# the build's own Wine prefix (wine/ in the build folder) and the libraries' folders. Included
# from the top-level CMakeLists.txt before the targets, whose emulator this sets.
find_program(K7_WINE wine)
if(NOT K7_WINE)
  message(STATUS "No wine: the Windows tests are built but cannot run here")
  return()
endif()
get_target_property(k7_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
get_filename_component(k7_qt_bin_dir ${k7_qt_core_dll} DIRECTORY)
set(k7_wine_dirs ${k7_qt_bin_dir})
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(dir ${path} DIRECTORY)
  get_filename_component(dir ${dir} REALPATH)
  list(APPEND k7_wine_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES k7_wine_dirs)
set(K7_WINEPATH)
foreach(dir ${k7_wine_dirs})
  list(APPEND K7_WINEPATH "Z:${dir}")
endforeach()
set(K7_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
