cmake_minimum_required(VERSION 3.25)
# Which floor may include which: link/ and operations/ know nothing of the window's language or
# its widgets, and the command line uses the operations only. Run by CTest as "layers".
#   cmake -DSOURCE_DIR=<project> -P check_layers.cmake
set(floors_below_form link operations cli)
file(GLOB form_headers RELATIVE ${SOURCE_DIR}/form ${SOURCE_DIR}/form/*.h)
file(GLOB window_headers RELATIVE ${SOURCE_DIR}/window ${SOURCE_DIR}/window/*.h)
set(forbidden ${form_headers} ${window_headers})

set(violations "")
foreach(floor IN LISTS floors_below_form)
    file(GLOB sources ${SOURCE_DIR}/${floor}/*.h ${SOURCE_DIR}/${floor}/*.cpp)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" header
                   "${line}")
            get_filename_component(name ${header} NAME)
            if(name IN_LIST forbidden OR header MATCHES "^(form|window)/" OR header MATCHES
                                                                          "^QtWidgets|^QWidget|^QApplication")
                file(RELATIVE_PATH where ${SOURCE_DIR} ${source})
                list(APPEND violations "${where}: ${header}")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "a floor includes one above it:\n  ${text}")
endif()
message(STATUS "link/, operations/ and cli/ include nothing from form/ or window/")
