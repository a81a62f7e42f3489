"""qlxd joined to a real mosquitto broker: its announcements with their QoS and retain flags, commands, playlists and
effects arriving by MQTT, the "MQTT" command, the last will, the broker going away and coming back, and
password and TLS connections."""
import json
import re
import signal
import time
import unittest
import urllib.parse

import qlxdaemon
from mqttbroker import Broker, make_ca
from qlxdaemon import Daemon, request, wait_for


def mqtt_status():
    return request("GET", "/qlxd/status").json()["MQTT"]


def warnings():
    return request("GET", "/qlxd/warnings").json()


def command(name, *args):
    return request("GET", "/command/" + urllib.parse.quote(name) + "".join("/" + urllib.parse.quote(a) for a in args))


def run_command(name, *args):
    return request("POST", "/command", json.dumps({"command": name, "args": list(args)}))


def player():
    return request("GET", "/player").json()["playlists"][0]


def running_effects():
    return [e["name"] for e in request("GET", "/qlxd/effects").json()["runningEffects"]]


def write_show(daemon):
    show = {"name": "show", "repeat": 0, "leadIn": [], "leadOut": [],
            "mainPlaylist": [{"type": "pause", "duration": 30}]}
    daemon.write(daemon.media_path("playlists", "show.json"), json.dumps(show))


class ConnectedDaemon(unittest.TestCase):
    """One broker and one daemon with the prefix "x/" (so its base topic holds "//")."""
    BASE = "x//vantor/player/QLX"

    @classmethod
    def setUpClass(cls):
        cls.broker = Broker()
        cls.daemon = Daemon(settings=dict(cls.broker.settings(prefix="x/"), MQTTFrequency="1"))
        write_show(cls.daemon)
        cls.daemon.start()
        assert wait_for(lambda: mqtt_status()["connected"] and "MQTT Disconnected" not in warnings())

    @classmethod
    def tearDownClass(cls):
        cls.daemon.remove()
        cls.broker.remove()

    def tearDown(self):
        command("Stop Now")

    def test_announcements_are_retained_with_their_qos(self):
        # The warnings go out from the notify thread once the connection has cleared "MQTT Disconnected".
        self.assertTrue(wait_for(lambda: self.broker.retained(self.BASE + "/warnings") != []))
        lines = self.broker.retained(self.BASE + "/#")
        by_topic = {line.split(" ", 1)[0][len(self.BASE) + 1:]: line.split(" ", 1)[1] for line in lines}
        self.assertEqual(by_topic["ready"], "q=1 r=1 1")
        self.assertRegex(by_topic["version"], r"^q=1 r=1 \S+")
        self.assertRegex(by_topic["branch"], r"^q=1 r=1 ")
        self.assertRegex(by_topic["warnings"], r"^q=1 r=1 ")
        self.assertEqual(mqtt_status(), {"configured": True, "connected": True})

    def test_other_events_go_out_retained_with_qos_0(self):
        self.assertTrue(wait_for(lambda: self.broker.retained(self.BASE + "/playlist_details") != []))
        # The payload is JSON over several lines; the first carries the flags.
        self.assertIn(self.BASE + "/playlist_details q=0 r=1 {", self.broker.retained(self.BASE + "/playlist_details"))

    def test_commands_by_json_and_by_topic(self):
        self.broker.publish(self.BASE + "/set/command", json.dumps({"command": "Start Playlist", "args": ["show"]}))
        self.assertTrue(wait_for(lambda: player()["status"] == 1 and player()["name"] == "show"))
        self.broker.publish(self.BASE + "/set/command/Stop Now", "")
        self.assertTrue(wait_for(lambda: player()["status"] == 0))
        self.broker.publish(self.BASE + "/set/command/Start Playlist/show", "")
        self.assertTrue(wait_for(lambda: player()["status"] == 1))

    def test_effect_start_by_topic(self):
        self.daemon.make_effect("blink")
        self.broker.publish(self.BASE + "/set/effect/start", "blink")
        self.assertTrue(wait_for(lambda: running_effects() == ["blink"]))
        self.broker.publish(self.BASE + "/set/effect/stop", "")
        self.assertTrue(wait_for(lambda: running_effects() == []))

    def test_mqtt_command_publishes_on_the_exact_topic(self):
        cases = [(("free/topic", "hello", "1"), "free/topic q=1 r=1 hello"),
                 (("free/other", "x", "yes"), None)]
        for args, expected in cases:
            with self.subTest(args=args):
                reply = run_command("MQTT", *args)
                self.assertEqual((reply.status, reply.body), (200, "OK"))
                if expected:
                    self.assertTrue(wait_for(lambda: self.broker.retained(args[0]) == [expected]))
                    continue
                # A retained message published after it on the same connection reaches the broker after it.
                run_command("MQTT", "free/marker", "m", "1")
                self.assertTrue(wait_for(lambda: self.broker.retained("free/marker") != []))
                self.assertEqual(self.broker.retained(args[0]), [])
        self.assertNotEqual(run_command("MQTT", "only/topic").status, 200)

    def test_unmatched_set_topic_is_logged(self):
        self.broker.publish(self.BASE + "/set/nothing", "z")
        self.assertTrue(wait_for(lambda: "No match found for Mosquitto topic '" + self.BASE + "/set/nothing'"
                                 in self.daemon.read_log()))


class ReadyAfterACrash(unittest.TestCase):
    def test_last_will_sets_ready_to_0(self):
        with Broker() as broker, Daemon(settings=broker.settings()) as daemon:
            daemon.start()
            base = "vantor/player/QLX"
            self.assertTrue(wait_for(lambda: broker.retained(base + "/ready") == [base + "/ready q=1 r=1 1"]))
            daemon.signal(signal.SIGKILL)
            daemon.wait()
            self.assertTrue(wait_for(lambda: broker.retained(base + "/ready") == [base + "/ready q=1 r=1 0"]))


class ReadyAfterAReconnect(unittest.TestCase):
    def test_every_connection_announces_ready_again(self):
        base = "vantor/player/QLX"
        with Broker() as broker, Daemon(settings=dict(broker.settings(), MQTTClientId="show-player")) as daemon:
            daemon.start()
            self.assertTrue(wait_for(lambda: broker.retained(base + "/ready") == [base + "/ready q=1 r=1 1"]))
            watcher = broker.subscribe(base + "/ready", count=3)
            try:
                # Wait for the retained "1" so the watcher is subscribed before the connection is taken.
                first = watcher.stdout.readline().rstrip("\n")
                # A client taking over the daemon's id ends its connection uncleanly: the broker sends the last will.
                broker.publish("elsewhere", "x", client_id="show-player")
                rest = watcher.communicate(timeout=60)[0].splitlines()
            finally:
                watcher.kill()
            self.assertEqual([line.rsplit(" ", 1)[1] for line in [first] + rest], ["1", "0", "1"])
            self.assertEqual(broker.retained(base + "/ready"), [base + "/ready q=1 r=1 1"])
            # A broker restarted without persistence has forgotten every retained message.
            broker.stop()
            broker.start()
            self.assertTrue(wait_for(lambda: broker.retained(base + "/ready") == [base + "/ready q=1 r=1 1"]))
            daemon.stop()


class BrokerGoneAndBack(unittest.TestCase):
    def test_warning_after_10_seconds_and_resubscription(self):
        with Broker() as broker, Daemon(settings=broker.settings()) as daemon:
            write_show(daemon)
            daemon.start()
            self.assertTrue(wait_for(lambda: mqtt_status()["connected"]))
            # Connected is said before the connection is handled: until then the start-up's own warning stands.
            self.assertTrue(wait_for(lambda: "MQTT Disconnected" not in warnings()))
            # Timed from before the stop: under load the broker can take seconds to end after the daemon has
            # already lost it, so the moment the daemon is seen disconnected may come late.
            gone = time.time()
            broker.stop()
            self.assertTrue(wait_for(lambda: not mqtt_status()["connected"]))
            self.assertTrue(wait_for(lambda: "MQTT Disconnected" in warnings(), timeout=25))
            self.assertGreaterEqual(time.time() - gone, 9)
            broker.start()
            self.assertTrue(wait_for(lambda: "MQTT Disconnected" not in warnings(), timeout=30))
            self.assertTrue(mqtt_status()["connected"])
            broker.publish("vantor/player/QLX/set/command/Start Playlist/show", "")
            self.assertTrue(wait_for(lambda: player()["status"] == 1))
            daemon.stop()


class SecuredBrokers(unittest.TestCase):
    def test_password_and_tls(self):
        with Broker(user="show", password="secret", tls=True) as broker:
            with Daemon(settings=broker.settings()) as daemon:
                daemon.start()
                self.assertTrue(wait_for(lambda: mqtt_status()["connected"]))
                self.assertNotIn("secret", daemon.read_log())
                daemon.stop()
            # Turned away: the log says why (the library's own lines, at debug level, tell of the certificate), and
            # the daemon never counted itself connected, not even for a moment.
            wrong_ca, _, _ = make_ca(broker.dir, "other")
            for settings, why in ((dict(broker.settings(), MQTTCaFile=wrong_ca), "certificate verify failed"),
                                  (dict(broker.settings(), MQTTPassword="wrong"),
                                   "MQTT connection refused by the broker: Connection Refused: not authorised")):
                with self.subTest(why=why), Daemon(settings=settings) as daemon:
                    daemon.start("-f", "--log-level", "debug:Control")
                    self.assertTrue(wait_for(lambda: why in daemon.read_log()))
                    self.assertEqual(mqtt_status(), {"configured": True, "connected": False})
                    self.assertNotIn("Mosquitto Connected", daemon.read_log())
                    daemon.stop()


class NoBrokerConfigured(unittest.TestCase):
    def test_status_shows_mqtt_unconfigured(self):
        with Daemon() as daemon:
            daemon.start()
            self.assertEqual(mqtt_status(), {"configured": False, "connected": False})
            self.assertEqual(command("MQTT", "a", "b").status, 404)
            daemon.stop()


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
