# Warnings per target, on by default; errors when LAPSMITH_WERROR is set (CI). They apply to the C
# and C++ sources only, so a target that also compiles Windows resources passes none to windres.
function(lapsmith_warnings target)
    set(languages "$<COMPILE_LANGUAGE:C,CXX>")
    target_compile_options(${target} PRIVATE "$<${languages}:-Wall;-Wextra;-Wpedantic;-Wshadow;-Wconversion>")
    if(LAPSMITH_WERROR)
        target_compile_options(${target} PRIVATE "$<${languages}:-Werror>")
    endif()
endfunction()

# Drops from the list named by list_var the sources of the other platform: *_posix.cpp on Windows,
# *_win32.cpp elsewhere.
function(lapsmith_platform_sources list_var)
    set(sources ${${list_var}})
    if(WIN32)
        list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
    else()
        list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
    endif()
    set(${list_var} ${sources} PARENT_SCOPE)
endfunction()
