# Warnings for the project's own targets; third-party headers come in as SYSTEM.
option(VELMOR_WERROR "Treat warnings on the project's own targets as errors" OFF)

function(velmor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wpedantic)
  if(VELMOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
