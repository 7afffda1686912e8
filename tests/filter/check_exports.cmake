# Checks the filter library's symbol tables (run with cmake -P):
# - the shared library defines exactly DllMain, fltInfo, fltLoad and fltSave;
# - the filter's objects hold no writable data or bss symbols;
# - the shared library imports no C library file or allocation function.
# Variables: NM, LIBRARY (the shared library), OBJECTS ('|'-separated), and
# SANITIZED (ON in a sanitizer build: the instrumentation adds symbols of its
# own - function type descriptors, source locations, global registrations -
# which are set aside; every other symbol is checked the same way).
cmake_minimum_required(VERSION 3.25)

foreach(var NM LIBRARY OBJECTS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_exports: ${var} not set")
  endif()
endforeach()

set(failures "")

# Symbols the sanitizers' instrumentation adds; never ours, since the filter
# is built without RTTI and holds no writable data.
set(instrumentation "^$")
if(SANITIZED)
  set(instrumentation "^(_ZTIF|_ZTSF|__unnamed_[0-9]+$|__asan|___asan|__odr_asan|__ubsan|__sancov)")
endif()

function(run_nm out)
  execute_process(COMMAND ${NM} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm ${ARGN} failed: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The symbol name of one nm line, without a version suffix.
function(symbol_name line out)
  string(REGEX REPLACE "^.* " "" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# 1. Exports.
set(linker_defined _init _fini _edata _end __bss_start)
run_nm(lines -D --defined-only ${LIBRARY})
set(exported "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  symbol_name("${line}" name)
  if(NOT name IN_LIST linker_defined AND NOT name MATCHES "${instrumentation}")
    list(APPEND exported "${name}")
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL "DllMain;fltInfo;fltLoad;fltSave")
  string(APPEND failures "exports are [${exported}], expected [DllMain;fltInfo;fltLoad;fltSave]\n")
endif()

# 2. No writable data or bss in the filter's own objects.
string(REPLACE "|" ";" objects "${OBJECTS}")
foreach(object IN LISTS objects)
  run_nm(lines ${object})
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ [DdBb] ")
      symbol_name("${line}" name)
      if(NOT name MATCHES "${instrumentation}")
        get_filename_component(file "${object}" NAME)
        string(APPEND failures "${file}: writable data symbol '${line}'\n")
      endif()
    endif()
  endforeach()
endforeach()

# 3. No C library file or allocation function among the imports.
set(forbidden
  "malloc|calloc|realloc|reallocarray|free|posix_memalign|aligned_alloc|memalign|valloc|pvalloc"
  "strdup|strndup|fopen|fopen64|fdopen|freopen|freopen64|fclose|fread|fwrite|fseek|fseeko"
  "fseeko64|ftell|ftello|fgets|fputs|fgetc|fputc|fprintf|fscanf|fflush|printf|puts|tmpfile"
  "open|open64|openat|openat64|creat|creat64|read|write|close|lseek|lseek64|pread|pread64"
  "pwrite|pwrite64|mmap|mmap64|munmap|brk|sbrk|strtok"
  "_Znwm|_Znam|_ZnwmRKSt9nothrow_t|_ZnamRKSt9nothrow_t|_ZnwmSt11align_val_t|_ZnamSt11align_val_t"
  "_ZdlPv|_ZdaPv|_ZdlPvm|_ZdaPvm|_ZdlPvSt11align_val_t|_ZdaPvSt11align_val_t")
string(JOIN "|" forbidden_pattern ${forbidden})
run_nm(lines -D --undefined-only ${LIBRARY})
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  symbol_name("${line}" name)
  if(name MATCHES "^(${forbidden_pattern})$" OR name MATCHES "^_Z(nw|na|dl|da)")
    string(APPEND failures "imports the C library's '${name}'\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "exports: [${exported}]; ${LIBRARY} and its objects are clean")
