# Removes what `cmake --install BUILD_DIR` puts in place, and the bundle's
# folders that it leaves empty; the folders around them (bin/, lib/lv2/ or
# ~/.lv2, share/man/man1/) stay, empty or not.  The files to remove are those that the build's
# install rules write now, found by installing into a scratch folder first,
# not read from install_manifest.txt: that file names the last install of the
# build directory, which may have gone elsewhere (the tests install into
# scratch folders).
#
#   cmake -DBUILD_DIR=build [-DPREFIX=DIR] -P cmake/uninstall.cmake
#
# PREFIX: the prefix that the install was given (--prefix), if not the
# configured one.  DESTDIR, as the install had it, is honoured.
if(NOT BUILD_DIR)
    message(FATAL_ERROR "usage: cmake -DBUILD_DIR=DIR [-DPREFIX=DIR] -P cmake/uninstall.cmake")
endif()
get_filename_component(BUILD_DIR ${BUILD_DIR} ABSOLUTE)
set(destdir "$ENV{DESTDIR}")
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
    set(scratch_parent "$ENV{TMPDIR}")
else()
    set(scratch_parent /tmp)
endif()
string(RANDOM LENGTH 12 tag)
set(stage ${scratch_parent}/quorvel-uninstall-${tag})

set(prefix_args)
if(PREFIX)
    set(prefix_args --prefix ${PREFIX})
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage} ${CMAKE_COMMAND} --install ${BUILD_DIR} ${prefix_args}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${stage})
    message(FATAL_ERROR "cannot list what ${BUILD_DIR} installs (is it built?):\n${output}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${stage} ${stage}/*)
set(removed 0)
set(folders)
foreach(f IN LISTS installed)
    set(path ${destdir}/${f})
    if(EXISTS ${path} OR IS_SYMLINK ${path})
        file(REMOVE ${path})
        message(STATUS "Removed: ${path}")
        math(EXPR removed "${removed} + 1")
    endif()
    get_filename_component(folder ${f} DIRECTORY)
    list(APPEND folders ${folder})
endforeach()
file(REMOVE_RECURSE ${stage})

# The folders of a bundle, deepest first, once nothing is left in them.  A
# bundle is the folder that holds an installed manifest.ttl; its folders are
# it and those inside it, never one around it, whatever its name: an LV2
# folder of the user's own, such as ~/.lv2, stays even when it is left empty.
set(bundles)
foreach(f IN LISTS installed)
    get_filename_component(name ${f} NAME)
    if(name STREQUAL "manifest.ttl")
        get_filename_component(bundle ${f} DIRECTORY)
        list(APPEND bundles ${bundle})
    endif()
endforeach()
list(REMOVE_DUPLICATES folders)
set(bundle_folders)
foreach(folder IN LISTS folders)
    foreach(bundle IN LISTS bundles)
        string(FIND "${folder}/" "${bundle}/" at)
        if(at EQUAL 0)
            # The folder and those between it and the bundle, the bundle too.
            while(NOT folder STREQUAL bundle)
                list(APPEND bundle_folders ${folder})
                get_filename_component(folder ${folder} DIRECTORY)
            endwhile()
            list(APPEND bundle_folders ${bundle})
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES bundle_folders)
list(SORT bundle_folders)
list(REVERSE bundle_folders)
foreach(folder IN LISTS bundle_folders)
    set(path ${destdir}/${folder})
    if(IS_DIRECTORY ${path})
        file(GLOB left LIST_DIRECTORIES true ${path}/* ${path}/.*)
        if(NOT left)
            file(REMOVE_RECURSE ${path})
            message(STATUS "Removed: ${path}/")
        else()
            message(STATUS "Kept, not empty: ${path}/")
        endif()
    endif()
endforeach()
list(LENGTH installed count)
message(STATUS "Uninstalled: ${removed} of the ${count} files that ${BUILD_DIR} installs were there")
