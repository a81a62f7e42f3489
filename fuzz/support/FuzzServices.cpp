/*
 * Brings the services up in a fixed order on the first call and returns the player to idle between
 * inputs.
 */
#include "FuzzServices.h"

#include <memory>

#include "FuzzInstall.h"
#include "MultiSync.h"
#include "Player.h"
#include "Scheduler.h"
#include "Sequence.h"
#include "channeltester/ChannelTester.h"
#include "commands/CommandManager.h"
#include "effects.h"
#include "log.h"
#include "settings.h"

void StartFuzzServices() {
    // The initializer of a static local runs once, so later calls do nothing.
    static bool started = [] {
        QLXLogger::INSTANCE.Init();
        LoadSettings("qlxd");
        SilenceFuzzLog();
        CommandManager::INSTANCE.Init();
        // The global scheduler pointer owns nothing; this static keeps the object alive until the
        // process exits, as engine does for sequence.
        static std::unique_ptr<Scheduler> ownScheduler = std::make_unique<Scheduler>();
        scheduler = ownScheduler.get();
        static std::unique_ptr<Sequence> engine = std::make_unique<Sequence>();
        sequence = engine.get();
        MultiSync::INSTANCE.Init();
        Player::INSTANCE.Init();
        InitEffects();
        ChannelTester::INSTANCE.RegisterCommands();
        return true;
    }();
    (void)started;
}

void IdleFuzzPlayer() {
    if (Player::INSTANCE.GetStatus() != PLAYLIST_IDLE)
        Player::INSTANCE.StopNow(1);
}
