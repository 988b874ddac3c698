/**
 * @file version.h
 * @brief The library's version.
 *
 * This is the one place it is set: the build reads it from here for the
 * shared library's file name and SONAME, the pkg-config file and the CMake
 * package. HXX_Version() returns @c HEXLANE_VERSION_NUMBER of the library
 * that is loaded, so an application can compare it with the header it was
 * built with.
 */
#ifndef HEXLANE_VERSION_H
#define HEXLANE_VERSION_H

/** @addtogroup hexlane
 * @{
 */

#define HEXLANE_VERSION_MAJOR 0 /**< the major version: changes break the interface */
#define HEXLANE_VERSION_MINOR 2 /**< the minor version */
#define HEXLANE_VERSION_PATCH 0 /**< the patch level */

/** @brief The version as one number: (major << 16) | (minor << 8) | patch. */
#define HEXLANE_VERSION_NUMBER ((HEXLANE_VERSION_MAJOR << 16) | (HEXLANE_VERSION_MINOR << 8) | HEXLANE_VERSION_PATCH)

/** @} */

#endif
