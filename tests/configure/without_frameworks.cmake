# cmake -DSOURCE_DIR=... -DSCRATCH_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -P this file
# Each case configures a fresh build folder and checks which parts were left out and what the
# configure said about it.
cmake_minimum_required(VERSION 3.25)

function(fail name text)
    message(FATAL_ERROR "${name}: ${text}")
endfunction()

# configure_case(NAME
#                [HOSTED]                 added by another project's CMakeLists.txt
#                TESTS ON|OFF BENCHMARKS ON|OFF    which parts the build must hold
#                SAYS text...             each said exactly once; "left out" said by no other
#                [BUILD]                  also builds raylight and raylight-render
#                ARGS -D...)
function(configure_case name)
    cmake_parse_arguments(PARSE_ARGV 1 case "HOSTED;BUILD" "TESTS;BENCHMARKS" "SAYS;ARGS")
    set(build ${SCRATCH_DIR}/${name})
    file(REMOVE_RECURSE ${build})
    set(source ${SOURCE_DIR})
    set(raylight ${build})
    if(case_HOSTED)
        set(source ${build}-host)
        set(raylight ${build}/raylight)
        file(REMOVE_RECURSE ${source})
        file(WRITE ${source}/CMakeLists.txt
            "cmake_minimum_required(VERSION 3.25)\n"
            "project(host LANGUAGES CXX)\n"
            "include(CTest)\n"
            "add_subdirectory(\"${SOURCE_DIR}\" raylight)\n")
    endif()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_COMPILE_WARNING_AS_ERROR=ON ${case_ARGS}
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        fail(${name} "the configure failed:\n${output}")
    endif()

    set(unexpected "${output}")
    foreach(text IN LISTS case_SAYS)
        string(REGEX MATCHALL "-- ${text}\n" said "${output}")
        list(LENGTH said times)
        if(NOT times EQUAL 1)
            fail(${name} "said \"${text}\" ${times} times:\n${output}")
        endif()
        string(REPLACE "-- ${text}\n" "" unexpected "${unexpected}")
    endforeach()
    if(unexpected MATCHES "[^\n]*left out[^\n]*")
        fail(${name} "also said \"${CMAKE_MATCH_0}\"")
    endif()

    # A folder of the build tree exists only for a folder that CMake added.
    foreach(part TESTS BENCHMARKS)
        set(folder ${raylight}/tests/imageio)
        if(part STREQUAL "BENCHMARKS")
            set(folder ${raylight}/bench)
        endif()
        if(IS_DIRECTORY ${folder})
            set(held ON)
        else()
            set(held OFF)
        endif()
        if(NOT held STREQUAL case_${part})
            fail(${name} "${part} should be ${case_${part}}, the build has them ${held}")
        endif()
    endforeach()

    if(case_BUILD)
        execute_process(
            COMMAND ${CMAKE_COMMAND} --build ${build} -j 4 --target raylight raylight-render
            RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT status EQUAL 0)
            fail(${name} "building the programs failed:\n${output}")
        endif()
        foreach(program app/raylight cli/raylight-render)
            if(NOT EXISTS ${raylight}/${program})
                fail(${name} "no ${program} after the build")
            endif()
        endforeach()
    endif()
    file(REMOVE_RECURSE ${build} ${build}-host)
endfunction()

configure_case(no-gtest TESTS OFF BENCHMARKS OFF
    SAYS "Tests left out: GoogleTest not found"
    ARGS -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
configure_case(no-qt-test TESTS OFF BENCHMARKS OFF
    SAYS "Tests left out: Qt Test not found" "Benchmarks left out: Qt Test not found"
    ARGS -DRAYLIGHT_BENCHMARKS=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON)
configure_case(no-benchmark TESTS ON BENCHMARKS OFF
    SAYS "Benchmarks left out: Google Benchmark not found"
    ARGS -DRAYLIGHT_BENCHMARKS=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
configure_case(all-found TESTS ON BENCHMARKS ON
    ARGS -DRAYLIGHT_BENCHMARKS=ON)
# Inside another project that tests itself, raylight's tests stay out unless asked for.
configure_case(hosted HOSTED TESTS OFF BENCHMARKS OFF)
configure_case(hosted-asked HOSTED TESTS ON BENCHMARKS OFF
    ARGS -DRAYLIGHT_TESTS=ON)
configure_case(none-found BUILD TESTS OFF BENCHMARKS OFF
    SAYS "Tests left out: GoogleTest and Qt Test not found"
         "Benchmarks left out: Google Benchmark and Qt Test not found"
    ARGS -DRAYLIGHT_BENCHMARKS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
         -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
