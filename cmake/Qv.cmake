# Conventions shared by every module, test suite and benchmark.

# Base settings every target links: the src/ include root, JSON and warnings.
add_library(qv_base INTERFACE)
target_include_directories(qv_base INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(qv_base INTERFACE nlohmann_json::nlohmann_json Threads::Threads)
target_compile_options(qv_base INTERFACE -Wall -Wextra -Wno-missing-field-initializers)

# Modules name each other in any order, so a qv_<name> dependency can only be
# checked once every folder is configured. Unchecked, a misspelled name would
# reach the linker as a plain library name, or a module would be left out.
function(qv_note_module_deps user)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^qv_")
      set_property(GLOBAL APPEND PROPERTY QV_MODULE_DEPS "${user}>${dep}")
    endif()
  endforeach()
endfunction()

function(qv_check_module_deps)
  get_property(pairs GLOBAL PROPERTY QV_MODULE_DEPS)
  foreach(pair IN LISTS pairs)
    string(REPLACE ">" ";" parts "${pair}")
    list(GET parts 0 user)
    list(GET parts 1 dep)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${user} depends on ${dep}, which no CMakeLists.txt defines")
    endif()
  endforeach()
  qv_check_module_layers()
endfunction()

# The modules form layers: a module's DEPS never lead back to it. Also writes
# generated/module_deps.txt (module, folder, sources, module DEPS; one line
# each, tab-separated), from which a test checks that every include of
# another module's header is covered by the includer's DEPS.
function(qv_visit_module module)
  get_property(state GLOBAL PROPERTY QV_VISIT_${module})
  if(state STREQUAL "done")
    return()
  endif()
  get_property(path GLOBAL PROPERTY QV_VISIT_PATH)
  if(state STREQUAL "active")
    list(FIND path ${module} start)
    list(SUBLIST path ${start} -1 cycle)
    list(APPEND cycle ${module})
    list(JOIN cycle " -> " shown)
    message(FATAL_ERROR "the modules' DEPS form a cycle: ${shown}")
  endif()
  set_property(GLOBAL PROPERTY QV_VISIT_${module} active)
  set_property(GLOBAL APPEND PROPERTY QV_VISIT_PATH ${module})
  get_property(deps GLOBAL PROPERTY QV_MODULE_DEPS_OF_${module})
  foreach(dep IN LISTS deps)
    qv_visit_module(${dep})
  endforeach()
  get_property(path GLOBAL PROPERTY QV_VISIT_PATH)
  list(POP_BACK path)
  set_property(GLOBAL PROPERTY QV_VISIT_PATH "${path}")
  set_property(GLOBAL PROPERTY QV_VISIT_${module} done)
endfunction()

function(qv_check_module_layers)
  get_property(modules GLOBAL PROPERTY QV_MODULES)
  set(table "")
  foreach(module IN LISTS modules)
    qv_visit_module(${module})
    get_property(dir GLOBAL PROPERTY QV_MODULE_DIR_OF_${module})
    get_property(sources GLOBAL PROPERTY QV_MODULE_SOURCES_OF_${module})
    get_property(deps GLOBAL PROPERTY QV_MODULE_DEPS_OF_${module})
    string(APPEND table "${module}\t${dir}\t${sources}\t${deps}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/module_deps.txt CONTENT "${table}")
endfunction()
cmake_language(DEFER CALL qv_check_module_deps)

# qv_module(<name> SOURCES ... [DEPS ...]): the static library qv_<name> of
# src/<name>/. Dependencies on other modules are written as qv_<other>.
function(qv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(qv_${name} STATIC ${M_SOURCES})
  target_link_libraries(qv_${name} PUBLIC qv_base ${M_DEPS})
  qv_note_module_deps(qv_${name} ${M_DEPS})
  set(module_deps ${M_DEPS})
  list(FILTER module_deps INCLUDE REGEX "^qv_")
  set(sources "")
  foreach(source IN LISTS M_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    list(APPEND sources ${source})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QV_MODULES qv_${name})
  set_property(GLOBAL PROPERTY QV_MODULE_DIR_OF_qv_${name} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY QV_MODULE_SOURCES_OF_qv_${name} "${sources}")
  set_property(GLOBAL PROPERTY QV_MODULE_DEPS_OF_qv_${name} "${module_deps}")
endfunction()

# qv_test_suite(<name> [DEPS ...] [DISPLAY]): every tests/<name>/*.test.cpp in
# one GoogleTest executable, each test registered with CTest. DISPLAY marks a
# suite that needs the X display the test command provides.
function(qv_test_suite name)
  cmake_parse_arguments(T "DISPLAY" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.test.cpp)
  add_executable(test_${name} ${srcs} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE qv_test_support ${T_DEPS} GTest::gtest_main GTest::gmock)
  qv_note_module_deps(test_${name} ${T_DEPS})
  # Suites on the shared display run one at a time: windows of one suite
  # must not take focus or stacking from another's.
  set(properties LABELS unit TIMEOUT 300)
  if(T_DISPLAY)
    set(properties LABELS display TIMEOUT 300 RESOURCE_LOCK display)
  endif()
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# qv_bench(<name> SOURCES ... DEPS ...): a Google Benchmark executable, built
# with everything else and never run by the tests.
function(qv_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE qv_base ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
  qv_note_module_deps(bench_${name} ${B_DEPS})
endfunction()

# qv_page_build(<pages dir> <dist dir> <stamp var>): builds a page project
# with `npm run build` into <dist dir> whenever one of its sources, its
# configuration or its build checks (the scripts and JSON files beside
# vite.config.ts) change; <stamp var> receives the file that marks a
# finished build.
function(qv_page_build pages dist stamp_var)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${pages}/src/* ${pages}/public/*)
  file(GLOB config CONFIGURE_DEPENDS ${pages}/*.ts ${pages}/*.json)
  # Both page projects run the function-length check kept with the shell pages.
  list(APPEND inputs ${config} ${pages}/index.html ${PROJECT_SOURCE_DIR}/pages/app/functionLength.ts)
  list(FILTER inputs EXCLUDE REGEX "\\.test\\.[jt]sx?$")
  get_filename_component(name ${pages} NAME)
  add_custom_command(OUTPUT ${dist}.stamp
    COMMAND ${NPM} run --silent build -- --outDir ${dist} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${dist}.stamp
    WORKING_DIRECTORY ${pages}
    DEPENDS ${inputs}
    COMMENT "Building the ${name} pages"
    VERBATIM)
  set(${stamp_var} ${dist}.stamp PARENT_SCOPE)
endfunction()
