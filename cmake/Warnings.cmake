# Warnings are errors on every compiler we build with.
function(calsg4_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    -Wshadow -Wcast-align -Wformat=2 -Wundef -Wimplicit-fallthrough
    -Wnull-dereference -Wmissing-declarations)
endfunction()

# The filter is plain procedural code: no exceptions, no RTTI, nothing
# exported but its entry points.
function(calsg4_filter_code target)
  calsg4_warnings(${target})
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fvisibility-inlines-hidden>
    -fvisibility=hidden)
  target_compile_definitions(${target} PRIVATE CALSG4_BUILDING_FILTER)
endfunction()
