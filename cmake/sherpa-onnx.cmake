# sherpa-onnx's C API with the ONNX Runtime beside it, as scripts/sherpa-onnx leaves them in
# third_party/sherpa-onnx/lib. Defines the target sherpa_onnx::c_api; link it to kuvo_app:
#
#   include(cmake/sherpa-onnx.cmake)
#   target_link_libraries(kuvo_app PUBLIC sherpa_onnx::c_api)
#
# The program does not link the library: it loads it on first use (app/parakeet/sherpa.cpp), so
# that its 30 MB and their relocations stay out of every start. The target only names the file
# to load, as KUVO_SHERPA_ONNX_LIB; a tree without the library still builds, and local recognition
# then reports that the model cannot be loaded. The C API library finds libonnxruntime.so beside
# itself through its own $ORIGIN run path.

set(KUVO_SHERPA_ONNX_DIR "${PROJECT_SOURCE_DIR}/third_party/sherpa-onnx/lib")
set(KUVO_SHERPA_ONNX_LIB "${KUVO_SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so")

if(NOT TARGET sherpa_onnx::c_api)
  add_library(sherpa_onnx::c_api INTERFACE IMPORTED)
  if(EXISTS "${KUVO_SHERPA_ONNX_LIB}" AND EXISTS "${KUVO_SHERPA_ONNX_DIR}/libonnxruntime.so")
    set_target_properties(sherpa_onnx::c_api PROPERTIES
      INTERFACE_COMPILE_DEFINITIONS "KUVO_SHERPA_ONNX_LIB=\"${KUVO_SHERPA_ONNX_LIB}\""
      INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
  else()
    message(WARNING "sherpa-onnx is missing from ${KUVO_SHERPA_ONNX_DIR} (scripts/sherpa-onnx fetches it): "
                    "the build goes on without local speech recognition")
  endif()
endif()
