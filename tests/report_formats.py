"""Readers of gaugehost's machine formats, for the tests: a SARIF log
validated against the SARIF 2.1.0 schema (OASIS, tests/report/sarif/), and
a JUnit report parsed and held to the shape CI servers read."""
import json
import os
import xml.etree.ElementTree as ElementTree

import jsonschema

_SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "report", "sarif", "sarif-schema-2.1.0.json")
with open(_SCHEMA) as f:
    _SARIF = jsonschema.Draft4Validator(json.load(f))


def sarif_errors(text):
    """The schema's complaints about a SARIF log (empty when it is valid)."""
    try:
        log = json.loads(text)
    except json.JSONDecodeError as e:
        return [f"not JSON: {e}"]
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in _SARIF.iter_errors(log)]


def junit_suites(text):
    """{suite name: {case name: failure text or None}}, after checking that
    the counts each suite and the root give agree with the cases."""
    root = ElementTree.fromstring(text)
    assert root.tag == "testsuites", root.tag
    suites, tests, failures = {}, 0, 0
    for suite in root.findall("testsuite"):
        cases = {}
        for case in suite.findall("testcase"):
            assert set(case.attrib) == {"classname", "name"}, case.attrib
            failure = case.find("failure")
            cases[case.get("name")] = None if failure is None else failure.text
        assert int(suite.get("tests")) == len(cases), suite.attrib
        assert int(suite.get("failures")) == sum(c is not None for c in cases.values()), suite.attrib
        tests += len(cases)
        failures += int(suite.get("failures"))
        suites[suite.get("name")] = cases
    assert (int(root.get("tests")), int(root.get("failures"))) == (tests, failures), root.attrib
    return suites
