cmake_minimum_required(VERSION 3.25)
# Which floor may include which: link/ and operations/ know nothing of the window's language or
# its widgets, form/ nothing of the widgets, and the command line uses the operations only;
# and no file outside link/ touches the link's flags.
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

# The exchanges' flags, the line being assembled and the capture counters are the link's own:
# everything else, tests included, goes through its calls and signals.
set(link_own "(^|[^A-Za-z0-9_])(ORDEN_DI|MODE_B|OK_D32|contadorB|bytesPastBank|linea)([^A-Za-z0-9_]|$)")
set(intrusions "")
foreach(floor IN ITEMS operations form window cli emulator tests bench)
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${floor}/*.h ${SOURCE_DIR}/${floor}/*.cpp)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} lines REGEX "${link_own}")
        if(lines)
            file(RELATIVE_PATH where ${SOURCE_DIR} ${source})
            list(APPEND intrusions "${where}")
        endif()
    endforeach()
endforeach()

if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "a floor includes one above it:\n  ${text}")
endif()
if(intrusions)
    list(JOIN intrusions "\n  " text)
    message(FATAL_ERROR "outside link/, these name the link's own flags or line:\n  ${text}")
endif()
message(STATUS "no floor includes one above it, and only the link names its flags")
