# The build banner's facts are read from git at build time, so every build
# carries the revision it was made from.
set(DRAV_BUILD_FACTS_H ${CMAKE_BINARY_DIR}/generated/build_facts.h)
add_custom_target(drav_build_facts
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${DRAV_BUILD_FACTS_H}
          -P ${CMAKE_SOURCE_DIR}/cmake/write_build_facts.cmake
  BYPRODUCTS ${DRAV_BUILD_FACTS_H}
  COMMENT "Reading build facts")
