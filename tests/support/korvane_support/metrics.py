"""One read of korvane's /metrics, parsed as a Prometheus scraper does."""

import urllib.request

from prometheus_client.parser import text_string_to_metric_families

from .waiting import DEADLINE_SECONDS


class Scrape:
    """Its content type, text, families and samples by name."""

    def __init__(self, port):
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=DEADLINE_SECONDS) as answer:
            self.content_type = answer.headers["Content-Type"]
            self.text = answer.read().decode("utf-8")
        self.families = {family.name: family for family in text_string_to_metric_families(self.text)}
        self.samples = [sample for family in self.families.values() for sample in family.samples]

    def value(self, name, **labels):
        found = [s.value for s in self.samples if s.name == name and all(s.labels.get(k) == v for k, v in labels.items())]
        if len(found) != 1:
            raise AssertionError(f"{len(found)} samples of {name} {labels}:\n{self.text}")
        return found[0]

    def counters(self):
        """Every counter sample, keyed by name and labels."""
        return {(s.name, tuple(sorted(s.labels.items()))): s.value
                for family in self.families.values() if family.type == "counter"
                for s in family.samples if s.name.endswith("_total")}
