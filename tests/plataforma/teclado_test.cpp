/*
 * Checks two mappings without opening a display: X11 keysyms to Windows virtual-key codes, and a
 * set of held keys to a modifier mask.
 */
#include "plataforma/teclado.hpp"

#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace kuvo::plataforma::teclado {
namespace {

TEST(TecladoBorde, CodigosDeKeysym) {
    // Both cases of a letter share one code, and function keys run on from F1: F13 is 0x70 + 12 =
    // 0x7C. Zero means the keysym has no code, as for a dead key.
    const std::pair<unsigned long, std::uint32_t> casos[] = {
        {XK_t, 0x54},         {XK_T, 0x54},          {XK_a, 0x41},         {XK_z, 0x5A},
        {XK_0, 0x30},         {XK_9, 0x39},          {XK_F1, 0x70},        {XK_F13, 0x7C},
        {XK_F24, 0x87},       {XK_space, 0x20},      {XK_Return, 0x0D},    {XK_Escape, 0x1B},
        {XK_grave, 0xC0},     {XK_slash, 0xBF},      {XK_Super_L, 0x5B},   {XK_Super_R, 0x5C},
        {XK_Shift_L, 0xA0},   {XK_Control_R, 0xA3},  {XK_Alt_L, 0xA4},     {XK_ISO_Level3_Shift, 0xA5},
        {XK_KP_5, 0x65},      {XK_KP_Home, 0x24},    {XK_Prior, 0x21},     {XF86XK_AudioMute, 0xAD},
        {XK_ntilde, 0xC0},    {0ul, 0},               {XK_dead_acute, 0},   {XK_Hyper_L, 0},
    };
    for (const auto& [keysym, vk] : casos) EXPECT_EQ(vk_de_keysym(keysym), vk) << std::hex << keysym;
}

TEST(TecladoBorde, MascaraDeLasTeclas) {
    Teclas t;
    EXPECT_EQ(mascara_de(t), 0);
    t.set(VK_RWIN);
    EXPECT_EQ(mascara_de(t), WIN);
    // VK_RWIN is still set from above, so the mask must gather all four modifiers.
    t.set(VK_MENU);
    t.set(VK_CONTROL);
    t.set(VK_SHIFT);
    EXPECT_EQ(mascara_de(t), CTRL | SHIFT | ALT | WIN);
    Teclas solo_izquierda;
    solo_izquierda.set(0xA2);  // the generic code is what counts
    EXPECT_EQ(mascara_de(solo_izquierda), 0);
}

}  // namespace
}  // namespace kuvo::plataforma::teclado
