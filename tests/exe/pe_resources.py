#!/usr/bin/env python3
"""The Windows executable carries its identity: the version resource Explorer
and scanners read, and the manifest Windows applies at start (run level,
supported systems, UTF-8 code page, long paths).

    pe_resources.py EXE VERSION
"""
import sys
import xml.etree.ElementTree as ET

import pefile

RT_MANIFEST = 24
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
NS = {
    "v1": "urn:schemas-microsoft-com:asm.v1",
    "v3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
    "ws2019": "http://schemas.microsoft.com/SMI/2019/WindowsSettings",
}

failures = []


def expect(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def check_version(pe, version):
    parts = [int(p) for p in version.split(".")] + [0]
    ms, ls = (parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        failures.append("no version resource")
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    for name in ("File", "Product"):
        expect(f"{name}VersionMS", getattr(fixed, name + "VersionMS"), ms)
        expect(f"{name}VersionLS", getattr(fixed, name + "VersionLS"), ls)
    expect("FileType (application)", fixed.FileType, 1)
    expect("FileOS (NT, 32-bit API)", fixed.FileOS, 0x40004)

    tables, translations = {}, []
    for info in (i for group in pe.FileInfo for i in group):
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID] = {k.decode(): v.decode() for k, v in table.entries.items()}
        elif info.Key == b"VarFileInfo":
            translations += [v for var in info.Var for v in var.entry.values()]
    expect("string tables", sorted(tables), [b"040904b0"])
    strings = tables.get(b"040904b0", {})
    for key, want in (
        ("CompanyName", "tovarix developers"),
        ("FileDescription", "tovarix - finds the fastest DNS resolver"),
        ("FileVersion", version),
        ("ProductName", "tovarix"),
        ("ProductVersion", version),
        ("OriginalFilename", "tovarix.exe"),
        ("LegalCopyright", "Copyright (C) tovarix developers. All rights reserved."),
    ):
        expect(key, strings.get(key), want)
    # US English (0x409) in Unicode (1200 = 0x4b0), as pefile spells the pair.
    expect("Translation", translations, ["0x0409 0x04b0"])


def manifests(pe):
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for res in kind.directory.entries:
            for lang in res.directory.entries:
                data = lang.data.struct
                found.append((res.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


def check_manifest(pe):
    found = manifests(pe)
    expect("manifest ids", [i for i, _ in found], [1])
    if not found:
        return
    root = ET.fromstring(found[0][1])
    level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", NS)
    expect("requestedExecutionLevel", None if level is None else dict(level.attrib),
           {"level": "asInvoker", "uiAccess": "false"})
    ids = [e.get("Id") for e in root.findall("compat:compatibility/compat:application/compat:supportedOS", NS)]
    expect("supportedOS", sorted(ids), sorted(SUPPORTED_OS))
    settings = "v3:application/v3:windowsSettings/"
    for path, want in ((settings + "ws2019:activeCodePage", "UTF-8"), (settings + "ws2016:longPathAware", "true")):
        e = root.find(path, NS)
        expect(path.rsplit(":", 1)[1], None if e is None else e.text, want)


def main():
    exe, version = sys.argv[1], sys.argv[2]
    pe = pefile.PE(exe)
    check_version(pe, version)
    check_manifest(pe)
    for f in failures:
        print(f)
    print(f"{exe}: {'ok' if not failures else f'{len(failures)} wrong'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
