/*
 * Prepares the application for chat view tests and turns a view's callback-based script runs into
 * calls that wait. App has to run before a view is made, since the engine flags are set only while
 * no application exists. Evaluate and WaitReady both pump events until a condition holds or the
 * time runs out. ActiveContentScript only builds script text, which a test passes to Evaluate.
 */
#include "tests/ui/conversation/support/ChatUiSupport.h"

#include "ui/conversation/ChatView.h"
#include "tests/ui/controls/support/UiTestSupport.h"

#include <memory>

namespace chatui {

QApplication& App()
{
    // The engine starts with the program's flags (read once, before the application exists).
    if (!qApp)
        talvane::conversation::TChatView::SetEngineFlags();
    return uitest::WebApp();
}

QVariant Evaluate(talvane::conversation::TChatView& view, const std::string& script, int ms)
{
    // The result may come after the wait gave up: it lands in state the callback shares, not
    // in this frame.
    struct TResult {
        QVariant value;
        // Kept apart from value, since an invalid QVariant alone couldn't tell a finished script
        // from one still running.
        bool done = false;
    };
    auto result = std::make_shared<TResult>();
    view.Run(script, [result](const QVariant& v) {
        result->value = v;
        result->done = true;
    });
    uitest::PumpUntil([&] { return result->done; }, ms);
    return result->value;
}

bool WaitReady(talvane::conversation::TChatView& view, int ms)
{
    return uitest::PumpUntil([&] { return view.IsReady(); }, ms);
}

std::string ActiveContentScript()
{
    // Findings are joined by newlines in document order: a link to about:blankX gives
    // "href=about:blankX". Quoted parts are cut from a style before it is searched, so a quoted
    // font name can't raise a finding.
    return R"JS((function(){
  var bad=[];
  var banned=['script','iframe','frame','frameset','object','embed','applet','base','form','input','button',
              'textarea','select','style','link','svg','math','template','video','audio','source','portal'];
  var all=document.getElementsByTagName('*');
  for(var i=0;i<all.length;i++){
    var e=all[i], t=e.tagName.toLowerCase();
    if(banned.indexOf(t)>=0) bad.push('element '+t);
    if(t=='meta' && e.parentNode!==document.head) bad.push('element meta in body');
    for(var j=0;j<e.attributes.length;j++){
      var a=e.attributes[j], n=a.name.toLowerCase(), v=a.value;
      if(n.indexOf('on')==0) bad.push('attribute '+n+' on '+t);
      if(n=='srcdoc'||n=='formaction'||n=='action'||n=='http-equiv'&&e.parentNode!==document.head) bad.push('attribute '+n);
      if((n=='href'||n=='src'||n=='background'||n=='data'||n=='xlink:href')&&!/^(https?:|mailto:|file:)/i.test(v))
        bad.push(n+'='+v);
      if(n=='style'&&e!==document.body&&/url\s*\(|expression|javascript:|@import/i.test(v.replace(/'[^']*'|"[^"]*"/g,'')))
        bad.push('style '+v);
    }
  }
  if(document.title!=='') bad.push('title '+document.title);
  return bad.join('\n');
})())JS";
}

} // namespace chatui
