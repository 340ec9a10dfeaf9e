# Whether the Python module can be built: an interpreter with its development files, numpy,
# and pybind11. Debian's /usr/bin/python3 is preferred, since another python3 on PATH may not
# see Debian's packages (numpy, pandas, distributed). Sets BALANCER_PYTHON_FOUND.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The interpreter the Python module is built for")
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
set(BALANCER_PYTHON_FOUND FALSE)
if(Python3_FOUND)
  find_package(pybind11 2.10 CONFIG QUIET)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import numpy"
    RESULT_VARIABLE numpy_missing OUTPUT_QUIET ERROR_QUIET)
  if(pybind11_FOUND AND numpy_missing EQUAL 0)
    set(BALANCER_PYTHON_FOUND TRUE)
  endif()
endif()
# An instrumented build (sanitizers, fuzzing) makes an extension the plain interpreter cannot
# load: off by default there.
if(BALANCER_SANITIZE OR BALANCER_FUZZ)
  set(BALANCER_PYTHON_FOUND FALSE)
endif()
