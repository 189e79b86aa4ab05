# In the sanitizer build, Qt WebEngine's own size mismatches on deletion stay out of the reports
# of a program that shows web pages (the test programs, and the programs the tests run).
function(vanteo_keep_webengine_deletions_quiet name)
  if(CMAKE_BUILD_TYPE STREQUAL "Sanitize")
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/sanitizer/WebEngineSizedDelete.cpp")
    target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  endif()
endfunction()

# vanteo_add_library(<name> DEPENDS <libs...>)
#   One static library per source folder: every .cpp below the calling folder (or below its
#   subfolder DIR), headers included from the src/ root ("platform/foundation/Decimal.h").
function(vanteo_add_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  set(_dir "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_DIR)
    set(_dir "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}")
  endif()
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${_dir}/*.cpp")
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS "${_dir}/*.h")
  if(NOT _sources)
    # A folder whose code is still to come: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${_sources} ${_headers})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  # Interface files (.ui) beside their classes are compiled where a source includes ui_<name>.h.
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON)
endfunction()

# vanteo_add_test(<name> [WIDGETS] LIBS <libs...> [LABELS <labels...>])
#   One GoogleTest program for a tests/ folder (or its subfolder DIR): every .cpp below it plus
#   the shared test main. WIDGETS gives it the main that makes a QApplication (interface tests);
#   LABELS are the CTest labels of its tests (ctest -L kit); PLATFORM is the Qt platform they
#   draw on (offscreen unless given);
#   RESOURCE_LOCK names a resource its tests hold one at a time (x11: the one X clipboard);
#   RUN_SERIAL runs each of its tests while no other test runs.
function(vanteo_add_test name)
  cmake_parse_arguments(ARG "WIDGETS;RUN_SERIAL" "DIR;PLATFORM;RESOURCE_LOCK" "LIBS;LABELS" ${ARGN})
  set(_dir "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_DIR)
    set(_dir "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}")
  endif()
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${_dir}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  if(ARG_WIDGETS)
    # Listed first, so its main is the one the program takes.
    target_link_libraries(${name} PRIVATE vanteo_widget_test_support)
  endif()
  target_link_libraries(${name} PRIVATE vanteo_test_support ${ARG_LIBS})
  vanteo_keep_webengine_deletions_quiet(${name})
  # Every test sees the shared helpers, among them readable QString values in failure messages.
  target_compile_options(${name} PRIVATE -include "${PROJECT_SOURCE_DIR}/tests/support/TestSupport.h")
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  set(_labels)
  if(ARG_LABELS)
    set(_labels LABELS "${ARG_LABELS}")
  endif()
  set(_platform offscreen)
  if(ARG_PLATFORM)
    set(_platform "${ARG_PLATFORM}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND _labels RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND _labels RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    # Discovery writes each list element as a separate argument, so the shared folder travels in
    # a property of its own instead of a second ENVIRONMENT element.
    PROPERTIES ${_labels}
               ENVIRONMENT "QT_QPA_PLATFORM=${_platform}"
               ENVIRONMENT_MODIFICATION "VANTEO_SHARED_DIR=set:${PROJECT_SOURCE_DIR}/../shared")
endfunction()
