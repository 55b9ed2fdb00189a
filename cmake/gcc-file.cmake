include_guard(GLOBAL)

# orvinta_gcc_file(NAME OUT): the path of the toolchain's file NAME (libgcc.a, crtend.o, libc.a,
# its include folder, ...), as the compiler finds it with the flags that pin the board's
# instruction set, which pick its files. A file that the compiler does not have is an error.
function(orvinta_gcc_file name out)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${name}")
  endif()
  set(${out} ${path} PARENT_SCOPE)
endfunction()
