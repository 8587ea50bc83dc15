% RUNS rounds of a session that forks after it used the module, parent and
% child each exchanging at once, with the device answering after some
% 30 ms (the emulator's --delay-ms). SCHEDULE is
%   "stopped": the parent exchanges at once; the child stops it for at least
%               120 ms (as a loaded machine deschedules a process) while it
%               exchanges itself, then lets it go on;
%   "ticket":   the parent posts with a slice of 1 ms (status 3, a ticket),
%               the child exchanges meanwhile, and the parent fetches with
%               its ticket 300 ms after its post.
% Each side prints a line per round: "<parent|child> <round> <outcome>",
% the outcome "own" (its own request's answer), "wrong" (another request's
% answer, returned as success), or what it got instead (an error's
% identifier, or "status S").
function forked_answers(runs, schedule)
  parent_request = vantrix_request(17, 60);
  child_request = vantrix_request(17, 90);
  vantrix_exchange(vantrix_request(17, 1));
  parent = getpid();
  for round = 1:runs
    pid = fork();
    if pid == 0
      pause(0.015);
      if strcmp(schedule, "stopped")
        kill(parent, 19);  % SIGSTOP
        stopped = tic;
      end
      report("child", round, exchanged(child_request));
      if strcmp(schedule, "stopped")
        pause(max(0, 0.12 - toc(stopped)));
        kill(parent, 18);  % SIGCONT
      end
      kill(getpid(), 9);  % no exit handlers of the parent's session
    end
    if strcmp(schedule, "stopped")
      report("parent", round, exchanged(parent_request));
    else
      posted = tic;
      [status, answer, ticket] = vantrix(5, parent_request, 0, 1);
      if status == 3
        pause(max(0, 0.3 - toc(posted)));
        [status, answer] = vantrix(5, parent_request, ticket);
        while status == 3
          [status, answer] = vantrix(5, parent_request, ticket);
        end
      end
      if status == 0
        report("parent", round, judged(answer, parent_request));
      else
        report("parent", round, sprintf("status %d", status));
      end
    end
    waitpid(pid);
  end
end

function outcome = exchanged(request)
  try
    outcome = judged(vantrix_exchange(request), request);
  catch err
    outcome = err.identifier;
  end
end

function outcome = judged(answer, request)
  if isequal(answer, emulator_answer(request))
    outcome = "own";
  else
    outcome = "wrong";
  end
end

function report(side, round, outcome)
  printf("%s %d %s\n", side, round, outcome);
  fflush(stdout);
end
