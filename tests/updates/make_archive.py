#!/usr/bin/env python3
"""Writes a tar.gz from a JSON list of entries, including ones no honest
release holds: make_archive.py OUT '[{"name": "..", "type": "file", ...}]'.
Types: file (data), dir, symlink (target), hardlink (target), fifo, chr."""
import io
import json
import sys
import tarfile

kinds = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chr": tarfile.CHRTYPE}

with tarfile.open(sys.argv[1], "w:gz", format=tarfile.PAX_FORMAT) as tar:
    for e in json.loads(sys.argv[2]):
        info = tarfile.TarInfo(e["name"])
        info.type = kinds[e["type"]]
        info.mode = e.get("mode", 0o755 if e["type"] in ("dir", "file") else 0o644)
        info.linkname = e.get("target", "")
        data = e.get("data", "").encode()
        info.size = len(data) if e["type"] == "file" else 0
        tar.addfile(info, io.BytesIO(data) if e["type"] == "file" else None)
