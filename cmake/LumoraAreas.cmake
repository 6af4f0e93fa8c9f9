# The layering of src/. Each folder of src/ is one area and one static library. An area links
# only the areas and platform libraries it may use, and every build of an area checks that its
# files include headers only from those (and from what they use in turn): a wrong include fails
# the build, so the links of the libraries are the layering.

# lumora_platform_library(TARGET FOLDER)
# A platform library, after its own CMakeLists has made TARGET of src/platform/FOLDER: its files
# may include its own folder and the folders of the platform libraries it links (publicly or
# not), and the folders it lets its users include are its own and its public dependencies'.
# Both come from the links, so a platform library that includes another it does not link fails
# the build, and a cycle cannot be linked. Call it in the order the libraries are made.
function(lumora_platform_library target folder)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(public ${target} INTERFACE_LINK_LIBRARIES)
    set(visible platform/${folder})
    set(allowed platform/${folder})
    foreach(used IN LISTS links)
        if(NOT used MATCHES "^lumora_")
            continue()
        endif()
        if(NOT DEFINED LUMORA_FOLDERS_${used})
            message(FATAL_ERROR "${target} links ${used}, which is not a platform library made before it")
        endif()
        list(APPEND allowed ${LUMORA_FOLDERS_${used}})
        if(used IN_LIST public)
            list(APPEND visible ${LUMORA_FOLDERS_${used}})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    list(REMOVE_DUPLICATES visible)
    set(LUMORA_FOLDERS_${target} ${visible} PARENT_SCOPE)
    lumora_check_includes(${target} platform/${folder} ALLOWED ${allowed})
endfunction()

set(LUMORA_LAYERING_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckAreaIncludes.cmake)

# Checks, at build time, that the files of FOLDER include only headers of the ALLOWED folders
# (the top-level folders of src/ and the platform folders are checked; system and library
# headers are not). TARGET gets the check as a dependency.
function(lumora_check_includes target folder)
    cmake_parse_arguments(ARG "" "" "ALLOWED" ${ARGN})
    file(GLOB files CONFIGURE_DEPENDS
         ${PROJECT_SOURCE_DIR}/src/${folder}/*.h ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
    string(REPLACE "/" "_" stem ${folder})
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${stem}.layering.stamp)
    list(JOIN ARG_ALLOWED "," allowed)
    list(JOIN files "," file_list)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DAREA=${folder} "-DALLOWED=${allowed}" "-DFILES=${file_list}"
                -DSTAMP=${stamp} -P ${LUMORA_LAYERING_SCRIPT}
        DEPENDS ${files} ${LUMORA_LAYERING_SCRIPT}
        COMMENT "Checking the includes of src/${folder}"
        VERBATIM)
    add_custom_target(${target}_layering DEPENDS ${stamp})
    add_dependencies(${target} ${target}_layering)
endfunction()

# lumora_area(TARGET FOLDER USES targets... SOURCES files...)
# An application area: the library TARGET of src/FOLDER, linking the USES targets (areas made
# with this function, or platform libraries), and allowed to include exactly their folders.
function(lumora_area target folder)
    cmake_parse_arguments(ARG "" "" "USES;SOURCES" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_USES})
    set(folders ${folder})
    foreach(used IN LISTS ARG_USES)
        if(DEFINED LUMORA_FOLDERS_${used})
            list(APPEND folders ${LUMORA_FOLDERS_${used}})
        else()
            message(FATAL_ERROR "${target} uses ${used}, which is not an area defined before it")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set(LUMORA_FOLDERS_${target} ${folders} PARENT_SCOPE)
    lumora_check_includes(${target} ${folder} ALLOWED ${folders})
endfunction()
