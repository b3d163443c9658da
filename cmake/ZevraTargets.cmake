# Helpers shared by every library folder.
#
# zevra_library(<target> DEPS <libs...> [PRIVATE <libs...>])
#   Builds the library of the calling folder from every source below it (tests/, programs/ and modules/
#   excluded: the folder builds its loadable modules itself) and
#   its Qt resource bundle (*.qrc). DEPS are the libraries its headers expose (linked publicly),
#   PRIVATE those only its sources use. A folder without sources yet gives an interface target,
#   so the libraries above it can already link it.
#

function(zevra_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
  list(FILTER srcs EXCLUDE REGEX "/(tests|programs|modules)/")
  set(has_code OFF)
  foreach(s IN LISTS srcs)
    if(s MATCHES "\\.(cpp|c)$")
      set(has_code ON)
    endif()
  endforeach()
  if(has_code)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    if(ARG_PRIVATE)
      target_link_libraries(${target} PRIVATE ${ARG_PRIVATE})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

include(GoogleTest)

function(_zevra_test_exe target exe gl srcs deps)
  add_executable(${exe} ${srcs})
  if(gl)
    set(testmain zevra_gltestmain)
  else()
    set(testmain zevra_testmain)
  endif()
  target_link_libraries(${exe} PRIVATE ${target} ${testmain} Qt5::Test GTest::gtest GTest::gmock ${deps})
  target_compile_definitions(${exe} PRIVATE
      ZEVRA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      ZEVRA_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  if(gl)
    set(envs "QT_QPA_PLATFORM=xcb" "LIBGL_ALWAYS_SOFTWARE=1")
  else()
    set(envs "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${target} ENVIRONMENT "${envs}" TIMEOUT 600)
endfunction()

# zevra_tests(<target> [DEPS <libs...>])
#   <folder>/tests/*.cpp (without tests/gl/) become <target>_tests, run on the offscreen Qt
#   platform; <folder>/tests/gl/*.cpp become <target>_gltests, which need an X display with
#   Mesa's software renderer (scripts/test.sh runs CTest under Xvfb). Both carry the CTest
#   label <target>.
function(zevra_tests target)
  if(NOT ZEVRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h"
       "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.qrc")
  set(glsrcs ${srcs})
  list(FILTER srcs EXCLUDE REGEX "/tests/gl/")
  list(FILTER glsrcs INCLUDE REGEX "/tests/gl/")
  if(srcs)
    _zevra_test_exe(${target} ${target}_tests OFF "${srcs}" "${ARG_DEPS}")
  endif()
  if(glsrcs)
    _zevra_test_exe(${target} ${target}_gltests ON "${glsrcs}" "${ARG_DEPS}")
  endif()
endfunction()
