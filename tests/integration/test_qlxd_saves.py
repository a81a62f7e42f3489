"""Files a running qlxd rewrites: clients saving the overlay models at the same time each get their set saved whole,
and temporaries that a killed daemon left behind are gone after the next start."""
import json
import os
import re
import threading
import unittest

import qlxdaemon
from qlxdaemon import Daemon, request

ROUNDS = 40


def model(name, start):
    return {"Name": "%s-%d" % (name, os.getpid()), "Type": "Channel", "StartChannel": start, "ChannelCount": 30,
            "StringCount": 1, "StrandsPerString": 1, "Orientation": "horizontal", "StartCorner": "TL"}


def names(models):
    return sorted(m["Name"] for m in models if not m.get("autoCreated"))


class ConcurrentSaves(unittest.TestCase):
    def setUp(self):
        self.daemon = Daemon()
        self.addCleanup(self.daemon.remove)
        self.daemon.start()

    def test_two_clients_replacing_the_models_at_once(self):
        sets = {client: [model("%s%d" % (client, i), 1 + 30 * i) for i in range(6)] for client in "AB"}
        path = self.daemon.media_path("config", "model-overlays.json")
        for round_number in range(ROUNDS):
            start = threading.Barrier(2)
            answers = {}

            def post(client):
                start.wait()
                answers[client] = request("POST", "/models", json.dumps({"models": sets[client]})).status

            clients = [threading.Thread(target=post, args=(c,)) for c in sets]
            for c in clients:
                c.start()
            for c in clients:
                c.join()
            self.assertEqual(answers, {"A": 200, "B": 200}, round_number)
            with open(path) as f:
                saved = names(json.load(f)["models"])
            self.assertIn(saved, [names(sets["A"]), names(sets["B"])], round_number)
            self.assertEqual(names(request("GET", "/models").json()), saved, round_number)
        self.assertEqual([f for f in os.listdir(os.path.dirname(path)) if f.startswith(".")], [])


class LeftoverTemporaries(unittest.TestCase):
    def test_start_removes_what_killed_saves_left(self):
        daemon = Daemon()
        self.addCleanup(daemon.remove)
        leftovers = [daemon.media_path(".settings.Ab12Cd"), daemon.media_path("config", ".schedule.json.x9Y8z7"),
                     daemon.path("www", ".warnings.json.QQ11ww")]
        kept = [daemon.media_path(".hidden"), daemon.media_path("config", ".notes.txt")]
        for path in leftovers + kept:
            daemon.write(path, "half a file")
        daemon.start()
        self.assertEqual([p for p in leftovers if os.path.exists(p)], [])
        self.assertEqual([p for p in kept if not os.path.exists(p)], [])


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
