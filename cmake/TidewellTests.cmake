# SPDX-License-Identifier: GPL-3.0-or-later
# How every test of the tree is made and run. A test added through these
# functions always has a timeout, the offscreen platform and, when it uses
# 127.0.0.1:1700, a network namespace of its own, so no test can hang past its
# own time or meet another's console.
find_package(GTest REQUIRED)
include(GoogleTest)

# Tests that use 127.0.0.1:1700 (a console always starts by trying it) run each
# in a private network namespace of its own where the machine lets us make one,
# so they run beside each other and beside `make run`. Where it does not, they
# take turns under one resource lock, which keeps them apart within one ctest
# run only. Decided here, by trying.
option(TIDEWELL_TEST_NETNS "Run the tests that use port 1700 in network namespaces" ON)
set(TIDEWELL_NETNS_RUN "")
if(TIDEWELL_TEST_NETNS)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-run.sh true
                    RESULT_VARIABLE netns_result OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
    if(netns_result EQUAL 0)
        set(TIDEWELL_NETNS_RUN ${PROJECT_SOURCE_DIR}/scripts/netns-run.sh)
    endif()
endif()
if(TIDEWELL_NETNS_RUN)
    message(STATUS "Port 1700 tests: each in a network namespace of its own")
else()
    message(STATUS "Port 1700 tests: one at a time (no network namespace can be made here)")
endif()

# Every test runs on Qt's offscreen platform and never waits on a display.
set(TIDEWELL_TEST_ENV "QT_QPA_PLATFORM=offscreen")
set(TIDEWELL_TEST_TIMEOUT 60)

# tidewell_test_command(NAME COMMAND command args...
#                       [PORT1700] [TIMEOUT seconds] [ENVIRONMENT VAR=value...]
#                       [LABELS label...] [RESOURCE_LOCK lock...] [COST n]
#                       [PROCESSORS n] [SKIP_RETURN_CODE code])
# One test that runs a command: a script, or a program with arguments of its own.
function(tidewell_test_command name)
    cmake_parse_arguments(PARSE_ARGV 1 T "PORT1700" "TIMEOUT;COST;PROCESSORS;SKIP_RETURN_CODE"
                          "COMMAND;ENVIRONMENT;LABELS;RESOURCE_LOCK")
    if(NOT T_COMMAND)
        message(FATAL_ERROR "tidewell_test_command(${name}): no COMMAND")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT ${TIDEWELL_TEST_TIMEOUT})
    endif()
    set(locks ${T_RESOURCE_LOCK})
    if(T_PORT1700 AND TIDEWELL_NETNS_RUN)
        add_test(NAME ${name} COMMAND ${TIDEWELL_NETNS_RUN} ${T_COMMAND})
    else()
        add_test(NAME ${name} COMMAND ${T_COMMAND})
        if(T_PORT1700)
            list(APPEND locks port1700)
        endif()
    endif()
    set(environment ${TIDEWELL_TEST_ENV} ${T_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${environment}")
    foreach(property LABELS COST PROCESSORS SKIP_RETURN_CODE)
        if(T_${property})
            set_tests_properties(${name} PROPERTIES ${property} "${T_${property}}")
        endif()
    endforeach()
    if(locks)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
endfunction()

# tidewell_test(TARGET SOURCES file... [LINK library...] [QT] [PORT1700]
#               [NAME test] [ARGS arg...] [TIMEOUT seconds] [ENVIRONMENT VAR=value...]
#               [DEFINITIONS NAME=value...] [DEPENDS target...] [COST n] [PROGRAM_ONLY])
# A test program linked with what it uses and test_support, warnings as errors.
# A GoogleTest program has each of its tests discovered as a test of its own;
# a Qt Test program (QT), or one that uses port 1700 or is given ARGS, is one
# test named NAME (TARGET by default). PROGRAM_ONLY makes the program alone,
# for tidewell_test_command to run in several ways.
function(tidewell_test target)
    cmake_parse_arguments(PARSE_ARGV 1 T "QT;PORT1700;PROGRAM_ONLY" "NAME;TIMEOUT;COST"
                          "SOURCES;LINK;ARGS;ENVIRONMENT;DEFINITIONS;DEPENDS")
    add_executable(${target} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LINK} test_support)
    if(T_QT)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        target_link_libraries(${target} PRIVATE Qt6::Test)
    else()
        target_link_libraries(${target} PRIVATE GTest::gtest_main)
    endif()
    if(T_DEFINITIONS)
        target_compile_definitions(${target} PRIVATE ${T_DEFINITIONS})
    endif()
    if(T_DEPENDS)
        add_dependencies(${target} ${T_DEPENDS})
    endif()
    tidewell_warnings(${target})
    if(T_PROGRAM_ONLY)
        return()
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT ${TIDEWELL_TEST_TIMEOUT})
    endif()
    if(NOT T_QT AND NOT T_PORT1700 AND NOT T_ARGS AND NOT T_NAME)
        set(environment ${TIDEWELL_TEST_ENV} ${T_ENVIRONMENT})
        gtest_discover_tests(${target} PROPERTIES TIMEOUT ${T_TIMEOUT}
                             ENVIRONMENT "${environment}")
        return()
    endif()
    if(NOT T_NAME)
        set(T_NAME ${target})
    endif()
    set(port)
    if(T_PORT1700)
        set(port PORT1700)
    endif()
    set(cost)
    if(T_COST)
        set(cost COST ${T_COST})
    endif()
    tidewell_test_command(${T_NAME} ${port} TIMEOUT ${T_TIMEOUT} ${cost}
                          ENVIRONMENT ${T_ENVIRONMENT}
                          COMMAND $<TARGET_FILE:${target}> ${T_ARGS})
endfunction()
