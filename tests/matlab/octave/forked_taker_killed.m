% RUNS rounds of a session that forks after it used the module, with the
% device answering after some 30 ms (the emulator's --delay-ms). The parent
% posts with a slice of 1 ms and leaves its answer in the block; the child
% then exchanges, takes the ready signal and waits for the parent's answer
% to be fetched (40 ms at most), and the parent kills it meanwhile. The
% parent's next exchange must get its own answer: the server sees the child
% ended and gives the ready signal back, while the parent lives on. Prints
% "round <k> <outcome> <seconds>" per round, the outcome "own", "wrong" or
% an error's identifier.
function forked_taker_killed(runs)
  vantrix_exchange(vantrix_request(17, 1));
  for round = 1:runs
    [status, answer, ticket] = vantrix(5, vantrix_request(17, 60), 0, 1);
    pid = fork();
    if pid == 0
      try
        vantrix_exchange(vantrix_request(17, 90));
      catch
      end
      pause(10);  % killed long before
      kill(getpid(), 9);
    end
    pause(0.05);
    kill(pid, 9);
    waitpid(pid);
    request = vantrix_request(17, 30);
    started = tic;
    try
      if isequal(vantrix_exchange(request, "Timeout", 10), emulator_answer(request))
        outcome = "own";
      else
        outcome = "wrong";
      end
    catch err
      outcome = err.identifier;
    end
    printf("round %d %s %.3f\n", round, outcome, toc(started));
    fflush(stdout);
  end
end
