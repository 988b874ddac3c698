# The package's version follows the library's (include/hexlane/version.h).
__version__ = "0.2.0"
