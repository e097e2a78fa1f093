# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Connects python3-sushy to a Redfish service, loads the message
registries the service publishes (Debian's sushy has no standard registry
folder of its own) and rebuilds every entry's Message of each log service
from its MessageId and MessageArgs. Prints one line per entry; exits 1 when
any Message differs or cannot be rebuilt.

    python3 sushy_messages.py http://127.0.0.1:PORT
"""
import sys
import types

import sushy
from sushy import auth
from sushy.resources.registry import message_registry, message_registry_file


def main(base_url):
    root = sushy.Sushy(base_url, auth=auth.BasicAuth(username="reader", password="unused"))
    conn = root._conn
    files = message_registry_file.MessageRegistryFileCollection(
        conn, "/redfish/v1/Registries", redfish_version=root.redfish_version, root=root)
    registries = {}
    for registry_file in files.get_members():
        registry = registry_file.get_message_registry("en", None)
        if registry is None:
            print("registry %s: sushy cannot load it" % registry_file.identity)
            return 1
        registries[registry_file.registry] = registry
    print("registries: %s" % ", ".join(sorted(registries)))

    manager = root.get_manager("/redfish/v1/Managers/bmc")
    services = conn.get(path=manager.json["LogServices"]["@odata.id"]).json()
    failures = checked = 0
    for member in services["Members"]:
        service = conn.get(path=member["@odata.id"]).json()
        path = service["Entries"]["@odata.id"]
        entries = []
        while path:
            page = conn.get(path=path).json()
            entries += page["Members"]
            path = page.get("Members@odata.nextLink")
        if len(entries) != page["Members@odata.count"]:
            print("%s: %d entries read, Members@odata.count %d" % (service["Id"], len(entries), page["Members@odata.count"]))
            failures += 1
        for entry in entries:
            if "MessageId" not in entry:
                continue
            field = types.SimpleNamespace(message_id=entry["MessageId"], message_args=entry.get("MessageArgs", []),
                                          message=None, severity=None, resolution=None)
            rebuilt = message_registry.parse_message(registries, field).message
            checked += 1
            same = rebuilt == entry.get("Message")
            failures += not same
            print("%s %s %s: %r%s" % (service["Id"], entry["Id"], entry["MessageId"], rebuilt,
                                      "" if same else " differs from %r" % entry.get("Message")))
    print("%d messages rebuilt, %d failures" % (checked, failures))
    return 1 if failures or not checked else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
