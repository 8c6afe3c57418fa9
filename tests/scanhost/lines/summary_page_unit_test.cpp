// The page's escaping of a bundle's words, and what the page holds for a
// run that has nothing to mend.
#include "scanhost/lines/summary_page.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ScanhostSummaryPage, EveryTextFromABundleIsEscaped) {
  const struct {
    std::string text, html;
  } cases[] = {
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & \"b\"", "a &amp; &quot;b&quot;"},
      {"&amp;", "&amp;amp;"},  // a reference in the text stays text
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},  // not UTF-8: U+FFFD, as in the document
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(html_escaped(c.text), c.html);
  }
}

TEST(ScanhostSummaryPage, ARunWithNothingToMendListsItsPluginsFoldedAway) {
  RunSummary summary;
  summary.plugins = 1;
  summary.done = 1;
  summary.plugin_rows = {{"urn:a", "A <amp>", "/usr/lib/lv2/a.lv2"}};
  summary.owners["/usr/lib/lv2/a.lv2"] = {"a-lv2", "1.0-1"};
  const std::string page = summary_page(summary, 0.5);
  EXPECT_EQ(page.find("Cannot load ("), std::string::npos);
  EXPECT_EQ(page.find("Warnings ("), std::string::npos);
  EXPECT_NE(page.find("<details id=\"fine\"><summary class=\"good\">Loads (1)</summary>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td data-label=\"Name\">A &lt;amp&gt;</td><td data-label=\"URI\">"
                      "<code>urn:a</code></td><td data-label=\"Bundle\"><code>/usr/lib/lv2/a.lv2"
                      "</code></td><td data-label=\"Package\">a-lv2 1.0-1</td></tr>"),
            std::string::npos)
      << page;
}

// The host's words come from a bundle's data: the group's heading and the
// row keep them as text, and the plug-in leaves the folded fine ones.
TEST(ScanhostSummaryPage, TheHostsRefusalsAreTextInTheirGroup) {
  RunSummary summary;
  summary.plugins = summary.done = 1;
  summary.host = "jalv 1.6.6";
  summary.plugin_rows = {{"urn:a", "A", "/l/a.lv2"}};
  summary.host_refusals = {
      {false, "urn:a", "jalv 1.6.6", "Feature urn:<b>x</b> is not supported", "/l/a.lv2"}};
  const std::string page = summary_page(summary, 0.5);
  EXPECT_NE(page.find("<h3>1 plug-in will not instantiate in jalv 1.6.6: Feature "
                      "urn:&lt;b&gt;x&lt;/b&gt; is not supported</h3>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td data-label=\"Words\">plug-in urn:a will not instantiate in jalv "
                      "1.6.6: Feature urn:&lt;b&gt;x&lt;/b&gt; is not supported</td>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<b>x"), std::string::npos);
  EXPECT_NE(page.find("<summary class=\"good\">Loads (0)</summary>"), std::string::npos);
}

}  // namespace
