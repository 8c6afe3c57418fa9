"""The shipped JSON Schemas, loaded from the source tree for the tests: each
schema's relative references find the others, as they do where they are
installed side by side. As the manual pages show it: the `referencing`
registry where python3-jsonschema has it (4.18 and later), else a store."""
import json
import os

import jsonschema

TOP = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
FILES = {
    "bundlescout-report": "bundlescout/schemas/bundlescout-report.schema.json",
    "bundlescout-report-binaries": "bundlescout/schemas/bundlescout-report-binaries.schema.json",
    "scanhost-line": "scanhost/schemas/scanhost-line.schema.json",
    "scanhost-summary": "scanhost/schemas/scanhost-summary.schema.json",
    "hostaudit-report": "hostaudit/schemas/hostaudit-report.schema.json",
    "host-profile": "hosts/host-profile.schema.json",
}


def _load():
    schemas = {}
    for name, path in FILES.items():
        with open(os.path.join(TOP, path), encoding="utf-8") as f:
            schemas[name] = json.load(f)
    return schemas


SCHEMAS = _load()

try:
    from referencing import Registry, Resource
except ImportError:  # python3-jsonschema before 4.18
    Registry = None


def validator(name):
    schema = SCHEMAS[name]
    jsonschema.Draft202012Validator.check_schema(schema)
    if Registry is not None:
        registry = Registry().with_resources(
            (s["$id"], Resource.from_contents(s)) for s in SCHEMAS.values())
        return jsonschema.Draft202012Validator(schema, registry=registry)
    resolver = jsonschema.RefResolver.from_schema(
        schema, store={s["$id"]: s for s in SCHEMAS.values()})
    return jsonschema.Draft202012Validator(schema, resolver=resolver)


def problems(name, document):
    """The schema's complaints about the document, as texts; [] when valid."""
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
            for e in validator(name).iter_errors(document)]
