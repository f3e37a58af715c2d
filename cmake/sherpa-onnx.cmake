# sherpa-onnx's C API with the ONNX Runtime beside it, as scripts/sherpa-onnx leaves them in
# third_party/sherpa-onnx/lib. Defines the target sherpa_onnx::c_api; link it to kuvo_app:
#
#   include(cmake/sherpa-onnx.cmake)
#   target_link_libraries(kuvo_app PUBLIC sherpa_onnx::c_api)
#
# The program declares the library's functions weak so that a tree without the library still
# builds (local recognition then reports that the model cannot be loaded). A weak reference alone
# does not make the linker's --as-needed keep a library, so it is linked with --no-as-needed. The
# C API library finds libonnxruntime.so beside itself through its own $ORIGIN run path.

set(KUVO_SHERPA_ONNX_DIR "${PROJECT_SOURCE_DIR}/third_party/sherpa-onnx/lib")
set(KUVO_SHERPA_ONNX_LIB "${KUVO_SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so")

if(NOT TARGET sherpa_onnx::c_api)
  add_library(sherpa_onnx::c_api INTERFACE IMPORTED)
  if(EXISTS "${KUVO_SHERPA_ONNX_LIB}" AND EXISTS "${KUVO_SHERPA_ONNX_DIR}/libonnxruntime.so")
    set_target_properties(sherpa_onnx::c_api PROPERTIES
      INTERFACE_LINK_LIBRARIES "-Wl,--push-state,--no-as-needed;${KUVO_SHERPA_ONNX_LIB};-Wl,--pop-state"
      INTERFACE_LINK_OPTIONS "LINKER:-rpath,${KUVO_SHERPA_ONNX_DIR}")
    # Relinks when scripts/sherpa-onnx replaces the library.
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KUVO_SHERPA_ONNX_LIB}")
  else()
    message(WARNING "sherpa-onnx is missing from ${KUVO_SHERPA_ONNX_DIR} (scripts/sherpa-onnx fetches it): "
                    "the build goes on without local speech recognition")
  endif()
endif()
