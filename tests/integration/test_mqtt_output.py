"""The MQTT channel output of a running qlxd publishing through a real broker: one message per change of its
pixel, none for a frame of zeros, and no output without an MQTT client."""
import json
import re
import threading
import time
import unittest

import qlxdaemon
from mqttbroker import Broker
from qlxdaemon import Daemon, request, wait_for


def outputs(**extra):
    entry = {"type": "MQTT", "enabled": 1, "startChannel": 1, "channelCount": 3, "topic": "show/lamp",
             "channelType": "RGB"}
    entry.update(extra)
    return json.dumps({"channelOutputs": [entry]})


def fill(r, g, b):
    config = {"enabled": 1, "mode": "RGBFill", "color1": r, "color2": g, "color3": b, "channelSet": "1-3"}
    return request("POST", "/qlxd/testing", json.dumps(config))


class MQTTOutputThroughABroker(unittest.TestCase):
    def test_publishes_once_per_change_and_never_for_zeros(self):
        # alwaysTransmit keeps every frame going out, so each value is sent many times over.
        with Broker() as broker, Daemon(settings=dict(broker.settings(), alwaysTransmit="1"),
                                        plugins=["libqlx-co-MQTT.so"]) as daemon:
            daemon.write(daemon.media_path("config", "co-other.json"), outputs())
            daemon.start()
            self.assertTrue(wait_for(lambda: request("GET", "/qlxd/status").json()["MQTT"]["connected"]))
            lines = []
            sub = broker.subscribe("show/lamp")
            reader = threading.Thread(target=lambda: lines.extend(sub.stdout), daemon=True)
            reader.start()
            try:
                time.sleep(0.5)
                self.assertEqual(fill(0, 0, 0).status, 200)
                time.sleep(1.0)
                self.assertEqual(lines, [])
                self.assertEqual(fill(255, 128, 0).status, 200)
                self.assertTrue(wait_for(lambda: len(lines) >= 1))
                time.sleep(1.0)
                self.assertEqual(fill(1, 2, 3).status, 200)
                self.assertTrue(wait_for(lambda: len(lines) >= 2))
                time.sleep(0.5)
            finally:
                sub.terminate()
                sub.wait(timeout=10)
                reader.join(timeout=10)
            self.assertEqual(lines, ["show/lamp q=1 r=0 255,128,0\n", "show/lamp q=1 r=0 1,2,3\n"])
            daemon.stop()

    def test_without_a_client_the_output_is_not_made(self):
        with Daemon(plugins=["libqlx-co-MQTT.so"]) as daemon:
            daemon.write(daemon.media_path("config", "co-other.json"), outputs())
            daemon.start()
            self.assertIn("MQTT Not Configured, cannot start MQTT Output", request("GET", "/qlxd/warnings").json())
            daemon.stop()


if __name__ == "__main__":
    qlxdaemon.in_private_network()
    unittest.main(argv=[re.sub(r"\.py$", "", __file__)])
