cmake_minimum_required(VERSION 3.25)
# Which floor may include which: link/ and operations/ know nothing of the window's language or
# its widgets, form/ nothing of the widgets, and the command line uses the operations only.
# Run by CTest as "layers":  cmake -DSOURCE_DIR=<project> -P check_layers.cmake
file(GLOB form_headers RELATIVE ${SOURCE_DIR}/form ${SOURCE_DIR}/form/*.h)
file(GLOB window_headers RELATIVE ${SOURCE_DIR}/window ${SOURCE_DIR}/window/*.h)
set(widgets_headers "^(QtWidgets/|QtGui/|QWidget|QApplication|QDialog|QLineEdit|QPushButton)")

set(violations "")
foreach(floor IN ITEMS link operations cli form)
    set(forbidden ${window_headers})
    if(NOT floor STREQUAL "form")
        list(APPEND forbidden ${form_headers})
    endif()
    file(GLOB sources ${SOURCE_DIR}/${floor}/*.h ${SOURCE_DIR}/${floor}/*.cpp)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" header
                   "${line}")
            get_filename_component(name ${header} NAME)
            if(name IN_LIST forbidden OR header MATCHES "${widgets_headers}")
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
message(STATUS "no floor includes one above it")
