# The filter as a Windows DLL: the four exports of filter.def at their
# ordinals, the host DLLs imported by ordinal, and no C runtime start-up:
# DllMain, which does nothing, is the DLL's entry point, so that the only
# imports are the host's kernel services and codec (and the C library's
# string functions the compiler may call, memcpy and memset).
target_sources(calsg4_filter PRIVATE ${CMAKE_CURRENT_LIST_DIR}/filter.def)
set_target_properties(calsg4_filter PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_entry _DllMain@12)
else()
  set(_entry DllMain)
endif()
target_link_options(calsg4_filter PRIVATE -nostdlib -Wl,--entry,${_entry}
  -Wl,--exclude-all-symbols -Wl,--kill-at)
target_link_libraries(calsg4_filter PRIVATE gcc msvcrt)
