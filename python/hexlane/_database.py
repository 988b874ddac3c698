"""The deployment database: its four tables, a row at a time.

Every value is named as in Python (name, source, dest, ...); a delete takes
the criteria that select its rows, an update the criteria and the values to
set. The library finds the database in its installation folder
(HEXLANE_INSTALL_DIR when set).
"""

from __future__ import annotations

from typing import Any, Dict, List, Mapping, Tuple, Union

from ._library import lib
from ._errors import check
from ._text import terminal_bytes

Value = Union[str, bytes, int]

# (Python name, the library's list name); the list name's p or n tells text or number.
_FILES = [("name", "pName"), ("source", "pSource"), ("dest", "pDest"), ("overwrite", "nOverwrite"),
          ("project", "nProject")]
_PACKAGES = [("deploy_name", "pDeployName"), ("package_name", "pPackageName"), ("project", "nProject"),
             ("project_path", "pProjectPath"), ("fw", "nFW"), ("fw_path", "pFWPath"), ("program", "nProgram"),
             ("program_path", "pProgramPath"), ("file_list", "nFileList"), ("file_list_name", "pFileListName")]
_DEPLOYMENTS = [("set_time", "pSetTime"), ("deploy_name", "pDeployName"), ("package_name", "pPackageName"),
                ("site_name", "pSiteName"), ("device", "pDevice"), ("deploy_time", "pDeployTime"),
                ("deploy_status", "nDeployStatus"), ("upgrade_time", "pUpgradeTime"),
                ("upgrade_status", "nUpgradeStatus")]
_ABORTS = [("set_time", "pSetTime"), ("deploy_name", "pDeployName"), ("site_name", "pSiteName")]

INSERT, DELETE, UPDATE = 0, 1, 2


class Table:
    """One table of the deployment database."""

    def __init__(self, fields: List[Tuple[str, str]], export: Any) -> None:
        self.fields = fields
        self._export = export
        self._known = {py: listed for py, listed in fields}

    def _call(self, action: int, values: Mapping[str, Value], where: List[str], set_: List[str]) -> None:
        unknown = sorted(set(values) - set(self._known))
        if unknown:
            raise TypeError(f"no such value: {', '.join(unknown)} (known: {', '.join(self._known)})")
        args: List[Any] = []
        for py, listed in self.fields:
            v = values.get(py)
            if listed[0] == "n":
                args.append(int(v) if v is not None else 0)
            else:
                args.append(terminal_bytes(v if isinstance(v, (str, bytes)) else "" if v is None else str(v)))
        lists = [",".join(self._known[n] for n in names).encode("ascii") or None for names in (where, set_)]
        check(self._export(*args, action, *lists))

    def insert(self, **values: Value) -> None:
        """Inserts a row (HexlaneError 2850 when its key exists)."""
        self._call(INSERT, values, [], [])

    def delete(self, **where: Value) -> None:
        """Deletes the rows these values select (2851 when none)."""
        self._call(DELETE, where, list(where), [])

    def update(self, where: Mapping[str, Value], set: Mapping[str, Value]) -> None:
        """Sets the values of `set` in the rows `where` selects."""
        clash = [k for k in where if k in set and where[k] != set[k]]
        if clash:
            raise ValueError(f"{', '.join(clash)}: one value is both criterion and new value")
        values: Dict[str, Value] = {**where, **set}
        self._call(UPDATE, values, list(where), list(set))


class Database:
    """The deployment database's tables: files_list, package_list, deploy_list, deploy_abort."""

    def __init__(self) -> None:
        self.files_list = Table(_FILES, lib.HX_DBSetFilesList)
        self.package_list = Table(_PACKAGES, lib.HX_DBSetPackageList)
        self.deploy_list = Table(_DEPLOYMENTS, lib.HX_DBSetDeployList)
        self.deploy_abort = Table(_ABORTS, lib.HX_DBSetDeployAbort)


