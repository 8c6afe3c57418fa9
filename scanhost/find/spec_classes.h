#pragma once
// Which specification bundles shape a report. A scanner loads the bundles it
// is handed only for the plug-in classes lilv builds from them: every
// subject declared an rdfs:Class that has an rdfs:subClassOf and an
// rdfs:label. A plug-in's class is one of its rdf:types among those, so only
// classes derived from lv2:Plugin can name a plug-in's class; bundles that
// say nothing about such a class change no report.

#include <map>
#include <set>
#include <string>
#include <vector>

// What Turtle data says about classes: only URIs, expanded.
struct ClassFacts {
  std::set<std::string> declared;                   // X a rdfs:Class
  std::multimap<std::string, std::string> parents;  // X rdfs:subClassOf Y
  std::set<std::string> subjects;  // X of every such statement and of X rdfs:label L
};

// Adds the facts of a Turtle text, whose relative URIs are taken against
// base_uri. Broken Turtle gives the facts before the break.
void class_facts_add(const std::string& text, const std::string& base_uri, ClassFacts& facts);

// The plug-in classes: lv2:Plugin and the declared classes whose parents
// lead to it.
std::set<std::string> plugin_classes(const ClassFacts& all);

// Of the specification bundles (in order), those whose Turtle files say
// anything about a plug-in class that any of them declares or derives. A
// bundle whose files cannot all be read is kept; when the parse fails (it
// runs in a child process), all are. Call it while scanhost runs one thread.
std::vector<std::string> spec_bundles_shaping_classes(const std::vector<std::string>& bundles);
