# Build-time check of one folder's includes; see LumoraAreas.cmake.
cmake_minimum_required(VERSION 3.25)
# -DAREA=folder -DALLOWED=a,b,c -DFILES=f1,f2 -DSTAMP=file
#
# Refused:
# - a header of src/ from a folder outside ALLOWED ("tracking/SceneControl.h" in cache);
# - a header of src/ in angle brackets (<tracking/SceneControl.h>): our own headers are
#   included in quotes, from src/, so that this check sees them;
# - a path that climbs out of its folder ("../tracking/SceneControl.h"): it could name any
#   folder without naming it first.
string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ";" files "${FILES}")
set(areas backend cache camfeed capture content context data qr startup states tracking ui)
list(JOIN allowed ", " allowed_text)
set(errors "")
foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\1" open
               "${line}")
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\2" header
               "${line}")
        get_filename_component(dir "${header}" DIRECTORY)
        string(REGEX MATCH "^[^/]+" top "${header}")
        set(ours FALSE)
        if(top STREQUAL "platform" OR top IN_LIST areas)
            set(ours TRUE)
        endif()
        if(open STREQUAL "\"" AND header MATCHES "(^|/)\\.\\.(/|$)")
            list(APPEND errors "${file}: includes \"${header}\", a path out of its folder: include from src/ (\"area/File.h\"), within: ${allowed_text}")
        elseif(ours AND open STREQUAL "<")
            list(APPEND errors "${file}: includes <${header}> in angle brackets, but our headers are included in quotes, within: ${allowed_text}")
        elseif(ours AND NOT dir IN_LIST allowed)
            list(APPEND errors "${file}: includes \"${header}\", but src/${AREA} may use only: ${allowed_text}")
        endif()
    endforeach()
endforeach()
if(errors)
    list(JOIN errors "\n" message)
    message(FATAL_ERROR "Layering broken:\n${message}")
endif()
file(TOUCH ${STAMP})
