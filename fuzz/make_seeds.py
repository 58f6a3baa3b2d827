#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/ (standard library only; deterministic output)."""
import io
import json
import pathlib
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def stamp(record, counter, device="desktop-a"):
    record.update({"createdAtMillis": 1765000000000, "updatedAtMillis": counter,
                   "revisionCounter": counter, "revisionDeviceId": device})
    return record


def snapshots():
    items = [
        stamp({"id": "room", "name": "Кладовая", "parentId": None, "quantity": 1}, 1765000000001),
        stamp({"id": "box", "name": "Box <A> & B", "parentId": "room", "imageHash": "ab" * 32,
               "customCodes": [{"type": "EAN13", "value": "4600000000001"}], "futureKey": [1, 2.50, "x"]},
              1765000000002),
        stamp({"id": "old", "name": "Old", "deleted": True, "deletedAtMillis": 5}, 1765000000003, "phone-b"),
    ]
    document = {
        "format": "trovefold-sync", "formatVersion": 3, "deviceId": "desktop-a",
        "generatedAtMillis": 1765000000100, "items": items,
        "photos": [stamp({"id": "p1", "itemId": "box", "imageHash": "ab" * 32, "sortOrder": 0}, 1765000000004)],
        "reminders": [stamp({"id": "r1", "itemId": "room", "text": "Проверить\n\"замок\""}, 1765000000005)],
        "exclusions": [stamp({"rootId": "room", "excluded": False, "ownerDeviceId": "desktop-a"}, 1765000000006)],
        "tags": [stamp({"id": "t1", "name": "Red", "normalizedName": "red"}, 1765000000007)],
        "itemTags": [stamp({"itemId": "box", "tagId": "t1"}, 1765000000008)],
    }
    write("snapshot", "full.json", compact(document))
    # An older writer: one picture per item through the item's image hash, no photo list.
    legacy = {"format": "trovefold-sync", "formatVersion": 3, "deviceId": "phone-b", "generatedAtMillis": 1,
              "items": [stamp({"id": "lamp", "name": "Lamp", "imageHash": "cd" * 32}, 1765000000009, "phone-b")]}
    write("snapshot", "legacy.json", compact(legacy))
    write("snapshot", "empty.json", '{"format":"trovefold-sync","formatVersion":3,"deviceId":"d","items":[]}')


def multistatus():
    write("multistatus", "prefixed.xml", """<?xml version="1.0" encoding="utf-8"?>
<d:multistatus xmlns:d="DAV:"><d:response><d:href>/dav/trovefold/sync-v3/devices/</d:href><d:propstat><d:prop>
<d:resourcetype><d:collection/></d:resourcetype><d:displayname>devices</d:displayname></d:prop>
<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
<d:response><d:href>/dav/trovefold/sync-v3/devices/desktop-a.json</d:href><d:propstat><d:prop>
<d:getcontentlength>1234</d:getcontentlength><d:getetag>"5e-61a"</d:getetag>
<d:getlastmodified>Tue, 15 Dec 2026 07:00:00 GMT</d:getlastmodified><d:resourcetype/></d:prop>
<d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop><d:displayname/></d:prop>
<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response></d:multistatus>
""")
    write("multistatus", "default-namespace.xml", """<multistatus xmlns="DAV:" xmlns:x="urn:x">
<response><href>http://127.0.0.1:8080/images/%C3%A9t%C3%A9.jpg</href><propstat><prop>
<getcontentlength> 12 </getcontentlength><x:collection/></prop><status>HTTP/1.1 200 OK</status></propstat></response>
</multistatus>""")


def backup():
    manifest = {"format": "trovefold-android", "formatVersion": 2, "localOnlyRootIds": []}
    items = [
        {"id": "room", "name": "Room", "parentId": None, "createdAtMillis": 1, "updatedAtMillis": 2},
        {"id": "box", "name": "Box", "parentId": "room", "imageEntry": "images/box.bin",
         "photoEntries": [{"id": "p1", "sortOrder": 0, "entry": "images/box.bin"},
                          {"id": "p2", "sortOrder": 1, "entry": "images/box-p2.bin"}]},
        {"id": "lamp", "name": "Lamp", "parentId": "room", "imageEntry": "images/lamp.bin"},
    ]
    files = [
        ("manifest.json", compact(manifest)),
        ("items.json", compact(items)),
        ("tags.json", compact([{"id": "t1", "name": "Red"}])),
        ("item_tags.json", compact([{"itemId": "box", "tagId": "t1"}])),
        ("reminders.json", compact([{"id": "r1", "itemId": "lamp", "text": "Bulb"}])),
        ("images/box.bin", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00box\xff\xd9"),
        ("images/box-p2.bin", b"\x89PNG\r\n\x1a\nsecond"),
        ("images/lamp.bin", b"GIF89a lamp"),
    ]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 15, 8, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    write("backup_import", "small.zip", buffer.getvalue())
    minimal = io.BytesIO()
    with zipfile.ZipFile(minimal, "w", zipfile.ZIP_STORED) as archive:
        for name, data in (("manifest.json", compact(manifest)), ("items.json", "[]")):
            archive.writestr(zipfile.ZipInfo(name, date_time=(2026, 12, 15, 8, 0, 0)), data)
    write("backup_import", "minimal-stored.zip", minimal.getvalue())


def request_heads():
    # The first byte of an input is the packet size the fuzzer splits the rest into.
    write("request_head", "get.txt", b"\x05GET /api/items?parent=room HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
          b"Sec-Fetch-Site: same-origin\r\nConnection: keep-alive\r\n\r\n")
    write("request_head", "post.txt", b"\x00POST http://127.0.0.1/api/backup/import HTTP/1.0\nContent-Length: 12\n"
          b"Expect: 100-continue\nX-Token:  abc \n\nbody follows")
    write("request_head", "chunked.txt", b"\x1fPUT /%C3%A9 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")


if __name__ == "__main__":
    request_heads()
    snapshots()
    multistatus()
    backup()
