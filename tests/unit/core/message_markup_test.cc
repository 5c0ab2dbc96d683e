// Guards the message-markup whitelist: what takes effect, what shows as
// text, and that open tags are closed.
#include <gtest/gtest.h>

#include "core/message_markup.h"

namespace corvalo::core {
namespace {

TEST(MessageMarkupTest, Whitelist) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"<b>bold</b> <I>it</I> <u>u</u> <s>s</s> <strong>x</strong> <em>y</em>",
       "<b>bold</b> <i>it</i> <u>u</u> <s>s</s> <strong>x</strong> <em>y</em>"},
      {"a<br>b<BR/>c<br />d", "a<br>b<br>c<br>d"},
      {"<font color=red>r</font><font color='#F0a'>p</font><font COLOR = \"#00ff00\">g</font>",
       "<font color=\"red\">r</font><font color=\"#F0a\">p</font><font color=\"#00ff00\">g</font>"},
      {"<b>open <i>nested", "<b>open <i>nested</i></b>"},
      {"<b><i>x</b>y</i>", "<b><i>x</i></b>y&lt;/i&gt;"},
      {"</b>stray", "&lt;/b&gt;stray"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<b onclick=alert(1)>x</b>", "&lt;b onclick=alert(1)&gt;x&lt;/b&gt;"},
      {"<font color=red onmouseover=alert(1)>x", "&lt;font color=red onmouseover=alert(1)&gt;x"},
      {"<font style='color:red'>x", "&lt;font style=&#39;color:red&#39;&gt;x"},
      {"<font color=\"red\" >x</font>", "<font color=\"red\">x</font>"},
      {"<font color=\"javascript:x\">", "&lt;font color=&quot;javascript:x&quot;&gt;"},
      {"<font color=red\">x", "&lt;font color=red&quot;&gt;x"},
      {"<fontcolor=red>x", "&lt;fontcolor=red&gt;x"},
      {"<a href='javascript:alert(1)'>x</a>", "&lt;a href=&#39;javascript:alert(1)&#39;&gt;x&lt;/a&gt;"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"<b<script>>", "&lt;b&lt;script&gt;&gt;"},
      {"<!-- x --><b>", "&lt;!-- x --&gt;<b></b>"},
      {"1 < 2 > 0 & \"q\" 'a'", "1 &lt; 2 &gt; 0 &amp; &quot;q&quot; &#39;a&#39;"},
      {"&eacute; &#233; &#xE9; &amp; &bogus &#; &#x;", "&eacute; &#233; &#xE9; &amp; &amp;bogus &amp;#; &amp;#x;"},
      {"&lt;script&gt;", "&lt;script&gt;"},
      {"<b", "&lt;b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FilterMessageMarkup(c.in), c.out);
  }
}

}  // namespace
}  // namespace corvalo::core
