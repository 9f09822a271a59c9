# -DBUILD_SHARED_LIBS=ON: libedgeview.so beside the static library. The .so is made of the
# static library's objects, compiled position-independent with hidden visibility, so only the
# EDGEVIEW_API names leave it. The tools, tests and benchmarks keep linking the static library:
# they use internal functions (plain twins, target dispatch) that the .so does not export.
include(GNUInstallDirs)
# Before 1.0 every minor version may break the ABI, so it is part of the SONAME.
if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(EDGEVIEW_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
else()
    set(EDGEVIEW_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
if(NOT BUILD_SHARED_LIBS)
    return()
endif()

set_target_properties(edgeview PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

add_library(edgeview_shared SHARED $<TARGET_OBJECTS:edgeview>)
set_target_properties(edgeview_shared PROPERTIES
    OUTPUT_NAME edgeview
    EXPORT_NAME edgeview
    VERSION ${PROJECT_VERSION}
    SOVERSION ${EDGEVIEW_SOVERSION})
target_include_directories(edgeview_shared PUBLIC $<BUILD_INTERFACE:${EDGEVIEW_INCLUDE_ROOT}>)
target_compile_features(edgeview_shared PUBLIC cxx_std_20)
# Whatever the static library links (edgeview_link_dependency), the .so links too; an
# unresolved symbol is a link error here rather than in the consumer.
target_link_libraries(edgeview_shared PRIVATE $<TARGET_PROPERTY:edgeview,LINK_LIBRARIES>)
if(NOT EDGEVIEW_SANITIZE)
    target_link_options(edgeview_shared PRIVATE LINKER:--no-undefined)
endif()
