#!/usr/bin/env python3
"""Writes a cape container from a JSON description, following the container layout byte by byte.

Description: {"magic", "name", "version", "serial", "records": [...], "end": true}. A record has "type" and, for
file kinds, "path"; its payload is "data" (text), "size" (that many "x" bytes), "zip"/"tgz"/"tbz" (a list of members
{"name", "data"} or {"name", "link"}) or, for key/values, "key" and "value". "lengthText" and "typeText" replace the
decoded fields with raw text. "end": false leaves out the closing zero length.
"""
import io
import json
import sys
import tarfile
import zipfile


def field(text, width):
    data = text.encode() if isinstance(text, str) else text
    return data[:width] + b"\0" * max(0, width - len(data))


def zip_bytes(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for m in members:
            info = zipfile.ZipInfo(m["name"])
            info.create_system = 3
            if "link" in m:
                info.external_attr = 0o120777 << 16
                z.writestr(info, m["link"])
            else:
                info.external_attr = 0o100644 << 16
                z.writestr(info, m["data"])
    return out.getvalue()


def tar_bytes(members, mode):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode=mode) as t:
        for m in members:
            info = tarfile.TarInfo(m["name"])
            if "link" in m:
                info.type = tarfile.SYMTYPE
                info.linkname = m["link"]
                t.addfile(info)
            else:
                data = m["data"].encode()
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def payload(record):
    if "zip" in record:
        return zip_bytes(record["zip"])
    if "tgz" in record:
        return tar_bytes(record["tgz"], "w:gz")
    if "tbz" in record:
        return tar_bytes(record["tbz"], "w:bz2")
    if "size" in record:
        return b"x" * record["size"]
    if "key" in record:
        return field(record["key"], 12) + record["value"].encode()
    return record.get("data", "").encode()


def container(desc):
    out = field(desc.get("magic", "QLX02"), 6)
    out += field(desc.get("name", ""), 26) + field(desc.get("version", ""), 10) + field(desc.get("serial", ""), 16)
    for record in desc.get("records", []):
        body = payload(record)
        out += field(record.get("lengthText", str(len(body))), 6)
        out += field(record.get("typeText", str(record["type"])), 2)
        if record["type"] < 50:
            out += field(record.get("path", ""), 64)
        out += body
    if desc.get("end", True):
        out += field("0", 6)
    return out


if __name__ == "__main__":
    with open(sys.argv[2], "wb") as f:
        f.write(container(json.loads(open(sys.argv[1]).read())))
