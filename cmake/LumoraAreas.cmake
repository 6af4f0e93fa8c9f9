# The layering of src/. Each folder of src/ is one area and one static library. An area links
# only the areas and platform libraries it may use, and every build of an area checks that its
# files include headers only from those (and from what they use in turn): a wrong include fails
# the build, so the links of the libraries are the layering.

# The folders a platform library lets its users include (its own and its public dependencies').
set(LUMORA_FOLDERS_lumora_engine platform/engine)
set(LUMORA_FOLDERS_lumora_json platform/json)
set(LUMORA_FOLDERS_lumora_device platform/device platform/engine)
set(LUMORA_FOLDERS_lumora_http platform/http platform/engine)
set(LUMORA_FOLDERS_lumora_video platform/video platform/engine)
set(LUMORA_FOLDERS_lumora_audio platform/audio platform/engine)
set(LUMORA_FOLDERS_lumora_vision platform/ar/vision platform/ar platform/engine)
set(LUMORA_FOLDERS_lumora_ar platform/ar platform/ar/vision platform/engine)
set(LUMORA_FOLDERS_lumora_bundle platform/bundle platform/json platform/engine)
set(LUMORA_FOLDERS_lumora_cloud platform/ar/cloud platform/ar platform/ar/vision platform/http
    platform/json platform/engine)
set(LUMORA_FOLDERS_lumora_render platform/render platform/device platform/engine)
set(LUMORA_FOLDERS_lumora_webcam platform/webcam platform/ar/vision platform/ar platform/engine)
set(LUMORA_FOLDERS_lumora_qrdecode platform/qr)
set(LUMORA_FOLDERS_lumora_recorder platform/capture platform/render platform/audio platform/device
    platform/engine)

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
