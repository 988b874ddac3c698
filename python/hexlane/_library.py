"""Finding and loading the C library, and the prototypes of its exports.

The exports are declared here once with their argument types, so that a
wrong call fails in Python rather than in the library. On Windows they are
__stdcall (WinDLL, WINFUNCTYPE); elsewhere they are plain C (CDLL,
CFUNCTYPE). Either way ctypes releases the GIL while a call runs, so threads
can wait on different terminals at once.
"""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Any, Callable, Dict, List, Tuple

_WINDOWS = sys.platform == "win32"
_SYSTEM_NAME = "hexlane.dll" if _WINDOWS else "libhexlane.so.0"

if _WINDOWS:
    _Loader: Any = ctypes.WinDLL  # type: ignore[attr-defined]
    FUNCTYPE: Callable[..., Any] = ctypes.WINFUNCTYPE  # type: ignore[attr-defined]
else:
    _Loader = ctypes.CDLL
    FUNCTYPE = ctypes.CFUNCTYPE

i32 = ctypes.c_int32
P_i32 = ctypes.POINTER(ctypes.c_int32)
c_char_p = ctypes.c_char_p
c_void_p = ctypes.c_void_p

PROGRESS_CALLBACK = FUNCTYPE(None, c_void_p, i32, c_char_p, c_char_p, i32, i32, i32, i32, i32)
TRACE_CALLBACK = FUNCTYPE(None, c_void_p, i32, i32, c_void_p, i32)

# name: (argument types, result type); the result is int32_t unless named.
_PROTOTYPES: Dict[str, Tuple[List[Any], Any]] = {
    "HX_OpenPort": ([i32] * 9, i32),
    "HX_ClosePort": ([i32], i32),
    "HX_CloseAllPort": ([], i32),
    "HX_GetErrorCode": ([], i32),
    "HX_EnumUSB": ([], i32),
    "HX_GetUSBNameMaxLen": ([], i32),
    "HX_GetUSBName": ([i32, c_char_p, i32], i32),
    "HX_GetDiskSize": ([i32, P_i32, P_i32, P_i32, P_i32], i32),
    "HX_DirDisk": ([i32, c_char_p, P_i32, c_void_p, P_i32], i32),
    "HX_FormatDisk": ([i32, P_i32], i32),
    "HX_CreateFolder": ([i32, c_char_p], i32),
    "HX_DeleteFolder": ([i32, c_char_p], i32),
    "HX_RenameFile": ([i32, c_char_p, c_char_p], i32),
    "HX_DeleteFile": ([i32, c_char_p], i32),
    "HX_UploadFile": ([i32, c_char_p, c_char_p, i32], i32),
    "HX_DownloadFile": ([i32, c_char_p, c_char_p, i32, i32], i32),
    "HX_GetPDTProtocolVer": ([i32, P_i32, P_i32], i32),
    "HX_GetPDTInformation": ([i32] + [c_char_p] * 8, i32),
    "HX_SetPDTTime": ([i32, c_char_p], i32),
    "HX_SetAgentID": ([i32, c_char_p, c_char_p], i32),
    "HX_SetServiceID": ([i32, c_char_p, c_char_p], i32),
    "HX_GetServiceID": ([i32, c_char_p, c_char_p], i32),
    "HX_SendMessage": ([i32, c_char_p, c_char_p, c_char_p, c_char_p, i32], i32),
    "HX_UpgradeFW": ([i32, c_char_p, i32], i32),
    "HX_SendScanHID": ([i32, c_char_p, c_char_p, c_char_p, c_char_p, i32], i32),
    "HX_MakeTrans": ([i32, P_i32, i32, c_void_p, P_i32, c_char_p], i32),
    "HX_DownloadMultiFile": ([i32, c_char_p, c_char_p, i32, i32, i32, i32], i32),
    "HX_EncryptFile": ([c_char_p, c_char_p], i32),
    "HX_DownloadEncryptFile": ([i32, c_char_p, c_char_p, i32, i32], i32),
    "HX_ConvertFile": ([c_char_p, c_char_p, i32, c_char_p, i32, i32, c_char_p], i32),
    "HX_MSGRegister": ([i32, c_void_p], i32),
    "HX_MSGUnRegister": ([i32], i32),
    "HX_MSGGetDataEx": ([i32, P_i32, c_char_p, c_char_p, c_char_p, c_char_p, i32], i32),
    "HX_DBSetFilesList": ([c_char_p, c_char_p, c_char_p, i32, i32, i32, c_char_p, c_char_p], i32),
    "HX_DBSetPackageList": (
        [c_char_p, c_char_p, i32, c_char_p, i32, c_char_p, i32, c_char_p, i32, c_char_p, i32, c_char_p, c_char_p],
        i32,
    ),
    "HX_DBSetDeployList": (
        [c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, c_char_p, i32, c_char_p, i32, i32, c_char_p, c_char_p],
        i32,
    ),
    "HX_DBSetDeployAbort": ([c_char_p, c_char_p, c_char_p, i32, c_char_p, c_char_p], i32),
    "HXW_CreateWindow": ([], c_void_p),
    "HXW_DestroyWindow": ([c_void_p], i32),
    "HXW_GetMessage": (
        [c_void_p, i32, ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_size_t),
         ctypes.POINTER(ctypes.c_ssize_t)],
        i32,
    ),
    "HXX_ResultText": ([i32, c_char_p, i32], i32),
    "HXX_ResultName": ([i32, c_char_p, i32], i32),
    "HXX_ListWifiTerminals": ([P_i32, c_char_p, i32], i32),
    "HXX_DecryptPackage": ([c_char_p, c_void_p, P_i32], i32),
    "HXX_SetProgressCallback": ([PROGRESS_CALLBACK, c_void_p], i32),
    "HXX_CancelProgress": ([i32], i32),
    "HXX_SetPacketTrace": ([TRACE_CALLBACK, c_void_p], i32),
    "HXX_Version": ([], i32),
}


def _candidates() -> List[Tuple[str, str]]:
    """The places looked at, in order, each with how it was chosen."""
    named = os.environ.get("HEXLANE_LIBRARY")
    if named:
        # A library named explicitly is the one meant: no other is tried.
        return [("HEXLANE_LIBRARY", named)]
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _SYSTEM_NAME)
    return [("beside the package", beside), ("the system's library path", _SYSTEM_NAME)]


def _load() -> Tuple[Any, str]:
    tried: List[str] = []
    for how, place in _candidates():
        if os.path.isabs(place) and not os.path.exists(place):
            tried.append(f"{how}: {place}: no such file")
            continue
        try:
            return _Loader(place), place
        except OSError as e:
            tried.append(f"{how}: {place}: {e}")
    raise ImportError(
        "the Hexlane library could not be loaded (set HEXLANE_LIBRARY to its path); looked at "
        + "; ".join(tried)
    )


def _declare(lib: Any) -> None:
    for name, (args, result) in _PROTOTYPES.items():
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = result


lib, path = _load()
_declare(lib)

