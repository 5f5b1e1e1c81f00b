#include "VelmoraPlugin.hpp"

START_NAMESPACE_DISTRHO

String VelmoraPlugin::getInfoText() { return String(); }
String VelmoraPlugin::getViewText() { return String(); }
String VelmoraPlugin::getDrumsText() { return String(); }

END_NAMESPACE_DISTRHO
