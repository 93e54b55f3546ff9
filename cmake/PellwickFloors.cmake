# The core's floors: one library per folder of core/ (and per small unit at its top), each
# built only on the floors below it. pellwick_floor records what a floor may use; the include
# check (CheckFloors.cmake) and the link check (pellwick_floor_checks) hold every floor to it,
# so a floor that reaches up fails the build instead of passing as a convention.

# pellwick_os_sources(<target> <base>...): the per-OS file of each service, <base>_win.cpp on
# Windows and <base>_unix.cpp elsewhere, relative to the calling folder.
function(pellwick_os_sources target)
    if(WIN32)
        set(suffix _win.cpp)
    else()
        set(suffix _unix.cpp)
    endif()
    set(sources)
    foreach(base ${ARGN})
        list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${base}${suffix})
    endforeach()
    target_sources(${target} PRIVATE ${sources})
endfunction()

# pellwick_floor(<name> [HEADERS] [BELOW <floor>...] [SOURCES <file>...]): the library
# pellwick_<name> of core/<name>/ (or of core/<name>.h and its sources at the top of core/),
# linking the floors named BELOW. A floor may include and call those floors and everything
# they may, nothing else. HEADERS: a floor of headers only (an INTERFACE library).
function(pellwick_floor name)
    cmake_parse_arguments(F "HEADERS" "" "BELOW;SOURCES" ${ARGN})
    set(allowed)
    foreach(below ${F_BELOW})
        get_property(known GLOBAL PROPERTY PELLWICK_FLOOR_${below}_ALLOWED SET)
        if(NOT known)
            message(FATAL_ERROR "floor ${name}: ${below} is no floor defined before it")
        endif()
        get_property(theirs GLOBAL PROPERTY PELLWICK_FLOOR_${below}_ALLOWED)
        list(APPEND allowed ${below} ${theirs})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    set_property(GLOBAL PROPERTY PELLWICK_FLOOR_${name}_ALLOWED "${allowed}")
    set_property(GLOBAL APPEND PROPERTY PELLWICK_FLOORS ${name})

    set(below_targets)
    foreach(below ${F_BELOW})
        list(APPEND below_targets pellwick_${below})
    endforeach()
    if(F_HEADERS)
        add_library(pellwick_${name} INTERFACE ${F_SOURCES})
        target_include_directories(pellwick_${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(pellwick_${name} INTERFACE ${below_targets})
    else()
        add_library(pellwick_${name} STATIC ${F_SOURCES})
        target_include_directories(pellwick_${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(pellwick_${name} PUBLIC ${below_targets})
        set_property(GLOBAL APPEND PROPERTY PELLWICK_LINKED_FLOORS ${name})
    endif()
endfunction()

# After the last floor: the table of floors for the include check, the check itself on every
# build and as a test, and for each library floor an executable holding all of its objects
# and nothing but the floors below, which links only when no object needs a symbol from above.
function(pellwick_floor_checks)
    get_property(floors GLOBAL PROPERTY PELLWICK_FLOORS)
    set(table "# Written by cmake/PellwickFloors.cmake: each floor and the floors it may include.\n")
    string(APPEND table "set(FLOORS ${floors})\n")
    foreach(name ${floors})
        get_property(allowed GLOBAL PROPERTY PELLWICK_FLOOR_${name}_ALLOWED)
        string(APPEND table "set(FLOOR_${name}_ALLOWED ${allowed})\n")
    endforeach()
    file(WRITE ${CMAKE_BINARY_DIR}/floors/table.cmake "${table}")

    set(check ${CMAKE_COMMAND} -DCORE=${PROJECT_SOURCE_DIR}/core -DTABLE=${CMAKE_BINARY_DIR}/floors/table.cmake
        -P ${PROJECT_SOURCE_DIR}/cmake/CheckFloors.cmake)
    add_custom_target(pellwick_floor_includes ALL COMMAND ${check}
        COMMENT "Checking that every floor of core/ includes only the floors below it" VERBATIM)
    if(PELLWICK_BUILD_TESTS)
        add_test(NAME floor_includes COMMAND ${check})
    endif()

    get_property(linked GLOBAL PROPERTY PELLWICK_LINKED_FLOORS)
    foreach(name ${linked})
        add_executable(pellwick_floorlink_${name} ${PROJECT_SOURCE_DIR}/cmake/floorlink.cpp)
        target_link_libraries(pellwick_floorlink_${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,pellwick_${name}>")
        set_target_properties(pellwick_floorlink_${name} PROPERTIES
            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/floors)
        add_dependencies(pellwick_floorlink_${name} pellwick_floor_includes)
    endforeach()
endfunction()
