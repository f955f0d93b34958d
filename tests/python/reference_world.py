"""The surroundings the command reference's examples and the documentation's examples run in, as the
reference generator gives them: the test suite's fake hub serving the dataset `trips` behind
MORVEX_HUB_URL, the fake cloud provider behind the three providers' base URLs with made-up keys, and
home, configuration and models directories of the test's own, so that no answer depends on the
machine's settings."""

import os

from fake_hub import FakeHub, make_bundle
from fake_inference_provider import FakeProvider


class ReferenceWorld:
    def __init__(self, root):
        self.root = root
        make_bundle(os.path.join(root, "bundle"))
        self.hub = FakeHub(os.path.join(root, "bundle")).start()
        self.provider = FakeProvider()

    def environment(self):
        provider = self.provider.url()
        settings = {
            "MORVEX_HUB_URL": self.hub.url,
            "OPENAI_BASE_URL": provider + "/v1",
            "ANTHROPIC_BASE_URL": provider,
            "GOOGLE_GEMINI_BASE_URL": provider,
            "OPENAI_API_KEY": "sk-reference-not-a-real-key",
            "ANTHROPIC_API_KEY": "sk-ant-reference-not-a-real-key",
            "GOOGLE_API_KEY": "reference-not-a-real-key",
        }
        for name in ["home", "config", "models"]:
            os.makedirs(os.path.join(self.root, name), exist_ok=True)
        settings["HOME"] = os.path.join(self.root, "home")
        settings["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        settings["MORVEX_MODELS_DIR"] = os.path.join(self.root, "models")
        return settings

    def close(self):
        self.hub.stop()
        self.provider.close()
