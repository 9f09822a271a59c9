# Installs the build into a fresh prefix and imports the package from there, not from the
# build tree. -DBUILD_DIR= -DPYTHON= -DPACKAGE_DIR= (relative to the prefix)
set(prefix ${BUILD_DIR}/python-install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component python
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "cmake --install failed")
endif()
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH PYTHONPATH=${prefix}/${PACKAGE_DIR}
            ${PYTHON} -c "import edgeview, edgeview.dask, numpy as np; \
assert edgeview.__file__.startswith('${prefix}/'), edgeview.__file__; \
assert edgeview.laplacian_step(np.zeros((3, 3), np.uint8)).maximum == 0; \
print(edgeview.__version__)"
    WORKING_DIRECTORY ${prefix}
    RESULT_VARIABLE failed OUTPUT_VARIABLE version ERROR_VARIABLE error)
file(REMOVE_RECURSE ${prefix})
if(failed)
    message(FATAL_ERROR "the installed package does not import:\n${error}")
endif()
message(STATUS "installed edgeview ${version}")
