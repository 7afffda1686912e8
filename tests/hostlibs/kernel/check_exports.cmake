# Fails unless the shared library LIBRARY defines exactly the dynamic
# symbols listed in EXPECTED (a sorted list).
execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" symbols "${out}")
list(FILTER symbols EXCLUDE REGEX "^$")
# Version nodes are not symbols of the library's interface.
list(FILTER symbols EXCLUDE REGEX "^CALSG4")
list(SORT symbols)
list(SORT EXPECTED)
if(NOT "${symbols}" STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "${LIBRARY} exports:\n  ${symbols}\nexpected:\n  ${EXPECTED}")
endif()
