# Run by `cmake --install` (and cpack) for the Windows program folder: copies the libraries that
# the programs and Qt's plugins load, as their import tables name them, and the ones those load,
# from the Qt prefix and the MinGW runtime folders, and strips them and the plugins when the
# installation strips. Given K7_PROGRAMS, K7_PLUGINS, K7_RUNTIME_DIRS, K7_OBJDUMP and K7_STRIP by
# install.cmake. (CMake's own search for runtime dependencies looks for the names in lower case,
# which a Linux file system does not find.)

# Windows compares names without case: an index of the folders' DLLs by lower-case name.
set(known)
foreach(dir ${K7_RUNTIME_DIRS})
  file(GLOB dlls "${dir}/*.dll")
  foreach(dll ${dlls})
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" key)
    if(NOT DEFINED "path_${key}")
      set("path_${key}" "${dll}")
      list(APPEND known ${key})
    endif()
  endforeach()
endforeach()

# Each file's imports, then theirs; names found in none of the folders are the system's
# (KERNEL32.dll, USER32.dll, …).
set(queue ${K7_PROGRAMS} ${K7_PLUGINS})
set(libraries)
while(queue)
  list(POP_FRONT queue file)
  execute_process(COMMAND "${K7_OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Cannot read the imports of ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  foreach(import ${imports})
    string(REGEX REPLACE "^DLL Name: " "" name "${import}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" key)
    # (list(FIND), not IN_LIST: an install script runs under CMake's oldest policies.)
    list(FIND known "${key}" found)
    if(found GREATER -1)
      list(FIND libraries "${path_${key}}" listed)
      if(listed EQUAL -1)
        list(APPEND libraries "${path_${key}}")
        list(APPEND queue "${path_${key}}")
      endif()
    endif()
  endforeach()
endwhile()
file(INSTALL ${libraries} DESTINATION "${CMAKE_INSTALL_PREFIX}")

# The programs are stripped by the install itself; the libraries and plugins, copied as files,
# here.
if(CMAKE_INSTALL_DO_STRIP)
  file(GLOB_RECURSE dlls "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.dll")
  foreach(dll ${dlls})
    execute_process(COMMAND "${K7_STRIP}" --strip-unneeded "${dll}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "Cannot strip ${dll}")
    endif()
  endforeach()
endif()
