% One of SESSIONS Octave sessions exchanging at full speed on one server:
% COUNT requests through vantrix_exchange whose first payload byte is
% SESSION modulo SESSIONS, so that the emulator's answer names the session
% and the request. Every answer must be the one to its own request. Prints
% "ready", waits for GO_FILE, then at the end
% "exchanges N wrong W lost L errors E seconds S".
function own_answers(count, seed, session, sessions, go_file)
  requests = series_requests(count, seed, 0);
  for k = 1:count
    request = requests{k};
    payload = request(3:end - 1);
    payload(1) = sessions * floor(payload(1) / sessions / 2) + session;
    requests{k} = vantrix_request(request(1), payload);
  end
  printf("ready\n");
  fflush(stdout);
  while (! exist(go_file, "file"))
    pause(0.002);
  end
  wrong = 0;
  lost = 0;
  errors = 0;
  started = tic;
  for k = 1:count
    request = requests{k};
    try
      answer = vantrix_exchange(request);
    catch err
      if (strcmp(err.identifier, "vantrix:lost"))
        lost = lost + 1;
      else
        errors = errors + 1;
        fprintf(stderr, "exchange %d %s: %s: %s\n", k, mat2str(request), err.identifier, ...
                err.message);
      end
      continue;
    end
    if (! isequal(answer, emulator_answer(request)))
      wrong = wrong + 1;
      fprintf(stderr, "exchange %d %s: answer %s, expected %s\n", k, mat2str(request), ...
              mat2str(answer), mat2str(emulator_answer(request)));
    end
  end
  printf("exchanges %d wrong %d lost %d errors %d seconds %.3f\n", count, wrong, lost, errors, ...
         toc(started));
end
