# Warnings per target, on by default; errors when LAPSMITH_WERROR is set (CI).
function(lapsmith_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(LAPSMITH_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
